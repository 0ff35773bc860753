#include "facilities/store/store_name.hpp"

#include <string>

namespace shell::store {
namespace {

constexpr std::string_view kStoreExtension = ".json";

bool is_bare_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool is_json_file_name(std::string_view name) {
  return name.size() > kStoreExtension.size() && name.ends_with(kStoreExtension);
}

}  // namespace

Result<std::filesystem::path> store_file_path(const std::filesystem::path& folder,
                                              std::string_view name) {
  const std::string shown(name);
  if (!is_bare_name(name)) {
    return make_error("invalid store name " + shown + ": expected a bare file name");
  }
  if (!is_json_file_name(name)) {
    return make_error("invalid store name " + shown + ": expected a file name ending in .json");
  }
  if (folder.empty()) return make_error("failed to resolve the application data folder");
  return folder / shown;
}

}  // namespace shell::store
