// The "path" facility: standard folders from the platform, everything else lexical.
#include <system_error>

#include "facilities/path/posix_path.hpp"
#include "facilities/path/standard_folder.hpp"
#include "shell/facilities/path.hpp"
#include "shell/platform.hpp"

namespace shell {
namespace {

class PathFacility final : public Facility {
 public:
  std::string_view name() const override { return "path"; }

  void invoke(Context& context, Invocation call) override {
    const std::string& op = call.operation;
    if (op == "resolve-directory") return resolve_directory(context, call);
    if (op == "join") return with_parts(call, posix_path::join);
    if (op == "resolve") return resolve(call);
    if (op == "normalize") return with_path(call, posix_path::normalize);
    if (op == "dirname") return with_path(call, posix_path::dirname);
    if (op == "extname") return with_path(call, posix_path::extname);
    if (op == "is-absolute") return with_path(call, posix_path::is_absolute);
    if (op == "basename") return basename(call);
    call.respond.reject(unknown_operation(call));
  }

 private:
  static void resolve_directory(Context& context, const Invocation& call) {
    auto id = arg<std::string>(call, "directory");
    if (!id) return call.respond.reject(id.message());
    auto folder = path_detail::standard_folder(context.platform().folders(), *id);
    if (!folder) return call.respond.reject(folder.message());
    call.respond.resolve(folder->string());
  }

  template <class Operation>
  static void with_path(const Invocation& call, Operation operation) {
    auto path = arg<std::string>(call, "path");
    if (!path) return call.respond.reject(path.message());
    call.respond.resolve(operation(*path));
  }

  template <class Operation>
  static void with_parts(const Invocation& call, Operation operation) {
    auto parts = arg<std::vector<std::string>>(call, "paths");
    if (!parts) return call.respond.reject(parts.message());
    call.respond.resolve(operation(*parts));
  }

  static void basename(const Invocation& call) {
    auto path = arg<std::string>(call, "path");
    if (!path) return call.respond.reject(path.message());
    auto suffix = optional_arg<std::string>(call, "ext");
    if (!suffix) return call.respond.reject(suffix.message());
    call.respond.resolve(posix_path::basename(*path, suffix->value_or("")));
  }

  // Relative parts are taken from the shell's working folder, as a shell would.
  static void resolve(const Invocation& call) {
    auto parts = arg<std::vector<std::string>>(call, "paths");
    if (!parts) return call.respond.reject(parts.message());
    std::error_code error;
    const std::filesystem::path base = std::filesystem::current_path(error);
    if (error) {
      return call.respond.reject("failed to resolve the working folder: " + error.message() +
                                 " (os error " + std::to_string(error.value()) + ")");
    }
    call.respond.resolve(posix_path::resolve(*parts, base.string()));
  }
};

}  // namespace

std::unique_ptr<Facility> make_path_facility() { return std::make_unique<PathFacility>(); }

}  // namespace shell
