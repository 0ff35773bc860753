// The "path" facility: standard folders from the platform, everything else lexical.
#include <system_error>

#include "facilities/path/posix_path.hpp"
#include "facilities/path/standard_folder.hpp"
#include "shell/facilities/path.hpp"
#include "shell/operation_table.hpp"
#include "shell/platform.hpp"

namespace shell {
namespace {

class PathFacility final : public Facility {
 public:
  std::string_view name() const override { return "path"; }

  void invoke(Context& context, Invocation call) override {
    static const OperationTable<PathFacility> operations = {
        {"resolve-directory", &PathFacility::resolve_directory},
        {"join", &with_parts<posix_path::join>},
        {"resolve", &PathFacility::resolve},
        {"normalize", &with_path<posix_path::normalize>},
        {"dirname", &with_path<posix_path::dirname>},
        {"extname", &with_path<posix_path::extname>},
        {"is-absolute", &with_path<posix_path::is_absolute>},
        {"basename", &PathFacility::basename},
    };
    operations.run(*this, context, call);
  }

 private:
  static Result<std::string> resolve_directory(Context& context, const Invocation& call) {
    auto id = arg<std::string>(call, "directory");
    if (!id) return id.error();
    auto folder = path_detail::standard_folder(context.platform().folders(), *id);
    if (!folder) return folder.error();
    return folder->string();
  }

  // An operation on the one path the call names.
  template <auto operation>
  static Result<Json> with_path(Context&, const Invocation& call) {
    auto path = arg<std::string>(call, "path");
    if (!path) return path.error();
    return Json(operation(*path));
  }

  // An operation on the list of parts the call names.
  template <auto operation>
  static Result<Json> with_parts(Context&, const Invocation& call) {
    auto parts = arg<std::vector<std::string>>(call, "paths");
    if (!parts) return parts.error();
    return Json(operation(*parts));
  }

  static Result<std::string> basename(Context&, const Invocation& call) {
    auto path = arg<std::string>(call, "path");
    if (!path) return path.error();
    auto suffix = optional_arg<std::string>(call, "ext");
    if (!suffix) return suffix.error();
    return posix_path::basename(*path, suffix->value_or(""));
  }

  // Relative parts are taken from the shell's working folder, as a shell would.
  static Result<std::string> resolve(Context&, const Invocation& call) {
    auto parts = arg<std::vector<std::string>>(call, "paths");
    if (!parts) return parts.error();
    std::error_code error;
    const std::filesystem::path base = std::filesystem::current_path(error);
    if (error) {
      return make_error("failed to resolve the working folder: " + error.message() + " (os error " +
                        std::to_string(error.value()) + ")");
    }
    return posix_path::resolve(*parts, base.string());
  }
};

}  // namespace

std::unique_ptr<Facility> make_path_facility() { return std::make_unique<PathFacility>(); }

}  // namespace shell
