// The "fs" facility. Every path goes through the permission check, and the operation runs on the
// path the check answers; file work runs on the workers and answers from there.
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "facilities/fs/file_handle.hpp"
#include "facilities/fs/file_ops.hpp"
#include "facilities/fs/folder_watch_resource.hpp"
#include "facilities/fs/fs_arguments.hpp"
#include "facilities/fs/no_link_walk.hpp"
#include "facilities/fs/os_error.hpp"
#include "shell/acl.hpp"
#include "shell/facilities/fs.hpp"
#include "shell/operation_table.hpp"
#include "shell/platform.hpp"

namespace shell {
namespace {

using namespace fs_detail;

Result<stdfs::path> checked_path(const Invocation& call, const char* name = "path") {
  auto text = arg<std::string>(call, name);
  if (!text) return text.error();
  return acl::check_fs_path(call.scope, *text);
}

// The call's raw body, taken over without a copy.
Result<std::shared_ptr<const Bytes>> take_body(Invocation& call) {
  if (!call.payload.body) {
    return make_error("invalid args for command `" + call.command +
                      "`: the bytes must be sent as the call's raw body");
  }
  return std::shared_ptr<const Bytes>(std::make_shared<Bytes>(std::move(*call.payload.body)));
}

// Runs `work` on a worker and answers its Result there.
template <class Work>
void answer_on_worker(Context& context, const Responder& respond, Work work) {
  context.spawn([respond, work = std::move(work)]() mutable {
    auto result = work();
    if (!result) return respond.reject(result.message());
    if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, Bytes>) {
      respond.resolve_bytes(std::move(result).value());
    } else {
      respond.resolve(Json(std::move(result).value()));
    }
  });
}

template <class Work>
void answer_status_on_worker(Context& context, const Responder& respond, Work work) {
  context.spawn([respond, work = std::move(work)]() mutable { respond.answer(work()); });
}

class FsFacility final : public Facility {
 public:
  std::string_view name() const override { return "fs"; }

  void invoke(Context& context, Invocation call) override {
    static const OperationTable<FsFacility> operations = {
        {"mkdir", &FsFacility::mkdir},         {"open", &FsFacility::open},
        {"write", &FsFacility::write},         {"write-file", &FsFacility::write_file},
        {"read-file", &FsFacility::read_file}, {"read-dir", &FsFacility::read_dir},
        {"remove", &FsFacility::remove},       {"exists", &FsFacility::exists},
        {"stat", &FsFacility::stat},           {"lstat", &FsFacility::lstat},
        {"fstat", &FsFacility::fstat},         {"size", &FsFacility::size},
        {"watch", &FsFacility::watch},
    };
    operations.run(*this, context, call);
  }

 private:
  static void mkdir(Context& context, const Invocation& call) {
    auto path = checked_path(call);
    if (!path) return call.respond.reject(path.message());
    auto recursive = recursive_option(call);
    if (!recursive) return call.respond.reject(recursive.message());
    answer_status_on_worker(context, call.respond, [path = *path, recursive = *recursive] {
      return create_folder(path, recursive);
    });
  }

  static void open(Context& context, const Invocation& call) {
    auto path = checked_path(call);
    if (!path) return call.respond.reject(path.message());
    auto options = open_options(call);
    if (!options) return call.respond.reject(options.message());
    answer_on_worker(context, call.respond,
                     [&context, path = *path, options = *options]() -> Result<ResourceId> {
                       auto fd = open_file(path, options);
                       if (!fd) return fd.error();
                       return context.resources().add(
                           std::make_shared<FileHandle>(context, std::move(fd).value(), path));
                     });
  }

  static void write(Context& context, Invocation& call) {
    auto handle = resource_arg<FileHandle>(context, call);
    if (!handle) return call.respond.reject(handle.message());
    auto bytes = take_body(call);
    if (!bytes) return call.respond.reject(bytes.message());
    (*handle)->write(std::move(bytes).value(), call.respond);
  }

  static void fstat(Context& context, const Invocation& call) {
    auto handle = resource_arg<FileHandle>(context, call);
    if (!handle) return call.respond.reject(handle.message());
    (*handle)->status(call.respond);
  }

  static void write_file(Context& context, Invocation& call) {
    auto path = checked_path(call);
    if (!path) return call.respond.reject(path.message());
    auto options = write_file_options(call);
    if (!options) return call.respond.reject(options.message());
    auto bytes = take_body(call);
    if (!bytes) return call.respond.reject(bytes.message());
    answer_status_on_worker(context, call.respond,
                            [path = *path, options = *options, bytes = std::move(bytes).value()] {
                              return write_whole_file(path, *bytes, options);
                            });
  }

  static void read_file(Context& context, const Invocation& call) {
    auto path = checked_path(call);
    if (!path) return call.respond.reject(path.message());
    answer_on_worker(context, call.respond, [path = *path] { return read_whole_file(path); });
  }

  static void read_dir(Context& context, const Invocation& call) {
    auto path = checked_path(call);
    if (!path) return call.respond.reject(path.message());
    answer_on_worker(context, call.respond, [path = *path] { return list_folder(path); });
  }

  static void remove(Context& context, const Invocation& call) {
    auto path = checked_path(call);
    if (!path) return call.respond.reject(path.message());
    auto recursive = recursive_option(call);
    if (!recursive) return call.respond.reject(recursive.message());
    answer_status_on_worker(
        context, call.respond, [path = *path, recursive = *recursive, scope = call.scope] {
          return remove_path(path, recursive, [&scope](const stdfs::path& entry) {
            return scope.allows_path(entry);
          });
        });
  }

  static void exists(Context& context, const Invocation& call) {
    if (call.payload.args.contains("paths")) return exists_each(context, call);
    auto path = checked_path(call);
    if (!path) return call.respond.reject(path.message());
    answer_on_worker(context, call.respond, [path = *path] { return path_exists(path); });
  }

  // Many paths in one call: one answer per path, in order, each true, false or {"error": text},
  // so that a refused or failing path leaves the answers of the others as they are.
  static void exists_each(Context& context, const Invocation& call) {
    auto texts = arg<std::vector<std::string>>(call, "paths");
    if (!texts) return call.respond.reject(texts.message());
    std::vector<Result<stdfs::path>> paths;
    paths.reserve(texts->size());
    for (const auto& text : *texts) paths.push_back(acl::check_fs_path(call.scope, text));
    answer_on_worker(context, call.respond, [paths = std::move(paths)]() -> Result<Json> {
      Json answers = Json::array();
      for (const auto& path : paths) {
        auto found = path ? path_exists(*path) : Result<bool>(path.error());
        answers.push_back(found ? Json(*found) : Json{{"error", found.message()}});
      }
      return answers;
    });
  }

  static void stat(Context& context, const Invocation& call) { status(context, call, true); }
  static void lstat(Context& context, const Invocation& call) { status(context, call, false); }

  static void status(Context& context, const Invocation& call, bool follow_final_link) {
    auto path = checked_path(call);
    if (!path) return call.respond.reject(path.message());
    answer_on_worker(context, call.respond, [path = *path, follow_final_link] {
      return path_status(path, follow_final_link);
    });
  }

  static void size(Context& context, const Invocation& call) {
    auto path = checked_path(call);
    if (!path) return call.respond.reject(path.message());
    answer_on_worker(context, call.respond, [path = *path] { return path_size(path); });
  }

  // On the main thread: the platform watches from there and reports there.
  static void watch(Context& context, const Invocation& call) {
    auto texts = arg<std::vector<std::string>>(call, "paths");
    if (!texts) return call.respond.reject(texts.message());
    if (texts->empty()) return call.respond.reject("failed to watch: no folder given");
    auto options = watch_options(call);
    if (!options) return call.respond.reject(options.message());
    auto handler = arg<Json>(call, "onEvent");
    if (!handler) return call.respond.reject(handler.message());
    auto channel = Channel::from_arg(*handler, call.caller, context);
    if (!channel) return call.respond.reject(channel.message());

    std::vector<stdfs::path> folders;
    for (const auto& text : *texts) {
      auto folder = acl::check_fs_path(call.scope, text);
      if (!folder) return call.respond.reject(folder.message());
      if (options->recursive) {
        return call.respond.reject("failed to watch folder " + folder->string() +
                                   ": recursive watching is not supported");
      }
      if (auto opened = open_folder(*folder); !opened.ok()) {
        return call.respond.reject(
            step_error("failed to watch folder", *folder, opened.error).message);
      }
      folders.push_back(std::move(*folder));
    }

    auto debouncer =
        std::make_shared<EventDebouncer>(context, options->delay, std::move(channel).value());
    auto resource = FolderWatchResource::start(context, folders, std::move(debouncer));
    if (!resource) return call.respond.reject(resource.message());
    call.respond.resolve(context.resources().add(std::move(resource).value()));
  }
};

}  // namespace

std::unique_ptr<Facility> make_fs_facility() { return std::make_unique<FsFacility>(); }

}  // namespace shell
