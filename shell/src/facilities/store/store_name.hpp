// Where a store file lives: a bare ".json" file name inside the application data folder, never a
// path that could lead out of it, nor one of the other files kept there (the vault's among them).
#pragma once

#include <filesystem>
#include <string_view>

#include "shell/result.hpp"

namespace shell::store {

// Refuses anything but one plain file name (empty, ".", "..", or holding "/", "\" or NUL), and a
// name that does not end in ".json" after at least one character.
Result<std::filesystem::path> store_file_path(const std::filesystem::path& folder,
                                              std::string_view name);

}  // namespace shell::store
