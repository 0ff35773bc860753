// The standard folders by the names the page uses for them.
#pragma once

#include <filesystem>
#include <string_view>

#include "shell/platform.hpp"
#include "shell/result.hpp"

namespace shell::path_detail {

// "document", "appConfig", "appData", "appLocalData", "appCache", "appLog", "home", "desktop",
// "temp". An unknown name, or a folder the platform could not find, is an error.
Result<std::filesystem::path> standard_folder(const StandardFolders& folders, std::string_view id);

}  // namespace shell::path_detail
