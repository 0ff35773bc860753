#include "facilities/store/store_name.hpp"

#include <string>

namespace shell::store {

Result<std::filesystem::path> store_file_path(const std::filesystem::path& folder,
                                              std::string_view name) {
  const bool bare = !name.empty() && name != "." && name != ".." &&
                    name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  if (!bare) {
    return make_error("invalid store name " + std::string(name) + ": expected a bare file name");
  }
  if (folder.empty()) return make_error("failed to resolve the application data folder");
  return folder / std::string(name);
}

}  // namespace shell::store
