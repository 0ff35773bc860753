#include "commands/zip_command_args.hpp"

namespace tolva {
namespace {

shell::Error invalid_arg(const std::string& key, const std::string& command,
                         const std::string& detail) {
  return shell::make_error("invalid args `" + key + "` for command `" + command + "`: " + detail);
}

shell::Result<std::string> text_arg(const shell::Payload& payload, const std::string& command,
                                    const std::string& key) {
  if (payload.body) {
    return invalid_arg(key, command,
                       "command " + command + " expected a value for key " + key +
                           " but the IPC call used a bytes payload");
  }
  const shell::Json& args = payload.args;
  auto it = args.find(key);  // end() for anything but an object
  if (it == args.end()) {
    return invalid_arg(key, command, "command " + command + " missing required key " + key);
  }
  try {
    return it->get<std::string>();
  } catch (const shell::Json::exception& e) {
    return invalid_arg(key, command, e.what());
  }
}

}  // namespace

shell::Result<ZipCommandArgs> read_zip_command_args(const shell::Payload& payload,
                                                    const std::string& command) {
  ZipCommandArgs args;
  auto url = text_arg(payload, command, "url");
  if (!url) return url.error();
  args.url = std::move(url).value();
  auto token = text_arg(payload, command, "authToken");
  if (!token) return token.error();
  args.auth_token = std::move(token).value();
  auto dest = text_arg(payload, command, "destDir");
  if (!dest) return dest.error();
  args.dest_dir = std::move(dest).value();
  return args;
}

}  // namespace tolva
