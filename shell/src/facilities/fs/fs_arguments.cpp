#include "facilities/fs/fs_arguments.hpp"

#include <string>

namespace shell::fs_detail {
namespace {

Error invalid_options(const Invocation& call, const std::string& why) {
  return make_error("invalid args `options` for command `" + call.command + "`: " + why);
}

// The "options" object; an absent or null one stands for all defaults.
Result<Json> options_object(const Invocation& call) {
  auto found = call.payload.args.find("options");
  if (found == call.payload.args.end() || found->is_null()) return Json::object();
  if (!found->is_object()) return invalid_options(call, "expected an object");
  return *found;
}

template <class T>
Result<T> member(const Invocation& call, const Json& options, const char* name, T fallback) {
  auto found = options.find(name);
  if (found == options.end() || found->is_null()) return fallback;
  try {
    return found->template get<T>();
  } catch (const std::exception& error) {
    return invalid_options(call, std::string("`") + name + "`: " + error.what());
  }
}

// Reads the members named in order into the flags given, stopping at the first bad one.
Status read_flags(const Invocation& call, const Json& options,
                  std::initializer_list<std::pair<const char*, bool*>> flags) {
  for (auto [name, flag] : flags) {
    auto value = member<bool>(call, options, name, *flag);
    if (!value) return value.error();
    *flag = *value;
  }
  return {};
}

Status read_mode(const Invocation& call, const Json& options, OpenOptions& out) {
  auto mode = member<std::uint32_t>(call, options, "mode", out.mode);
  if (!mode) return mode.error();
  if (*mode > 07777) return invalid_options(call, "`mode` must be a permission mode up to 0o7777");
  out.mode = static_cast<mode_t>(*mode);
  return {};
}

}  // namespace

Result<OpenOptions> open_options(const Invocation& call) {
  auto options = options_object(call);
  if (!options) return options.error();
  OpenOptions out;
  Status flags = read_flags(call, *options,
                            {{"read", &out.read},
                             {"write", &out.write},
                             {"append", &out.append},
                             {"truncate", &out.truncate},
                             {"create", &out.create},
                             {"createNew", &out.create_new}});
  if (!flags) return flags.error();
  if (Status mode = read_mode(call, *options, out); !mode) return mode.error();
  if (!out.write && !out.append) out.read = true;
  return out;
}

Result<OpenOptions> write_file_options(const Invocation& call) {
  auto options = options_object(call);
  if (!options) return options.error();
  OpenOptions out;
  out.create = true;
  Status flags = read_flags(
      call, *options,
      {{"append", &out.append}, {"create", &out.create}, {"createNew", &out.create_new}});
  if (!flags) return flags.error();
  if (Status mode = read_mode(call, *options, out); !mode) return mode.error();
  return out;
}

Result<bool> recursive_option(const Invocation& call) {
  auto options = options_object(call);
  if (!options) return options.error();
  return member<bool>(call, *options, "recursive", false);
}

Result<WatchOptions> watch_options(const Invocation& call) {
  auto options = options_object(call);
  if (!options) return options.error();
  WatchOptions out;
  auto delay = member<std::uint32_t>(call, *options, "delayMs", 500);
  if (!delay) return delay.error();
  out.delay = std::chrono::milliseconds(*delay);
  auto recursive = member<bool>(call, *options, "recursive", false);
  if (!recursive) return recursive.error();
  out.recursive = *recursive;
  return out;
}

}  // namespace shell::fs_detail
