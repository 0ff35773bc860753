// Where a store file lives: a bare file name inside the application data folder, never a path
// that could lead out of it.
#pragma once

#include <filesystem>
#include <string_view>

#include "shell/result.hpp"

namespace shell::store {

// Refuses anything but one plain file name: empty, ".", "..", or holding "/", "\" or NUL.
Result<std::filesystem::path> store_file_path(const std::filesystem::path& folder,
                                              std::string_view name);

}  // namespace shell::store
