// Where the running program is installed. On Linux the installed "bundle" is an install prefix:
// its bin/ holds the executable and its share/applications/ the program's desktop entry. An
// update replaces the whole prefix, so it must hold the program's files and nothing else.
#pragma once

#include <filesystem>
#include <string_view>

#include "shell/result.hpp"

namespace shell::updater {

// The program's desktop entry, relative to the prefix: "share/applications/<identifier>.desktop".
std::filesystem::path desktop_entry(std::string_view identifier);

// The list of the program's files that installing it writes, relative to the prefix:
// "share/<identifier>/installed-files", one path per line, the list itself among them.
std::filesystem::path installed_files_list(std::string_view identifier);

// The prefix `executable` is installed in; an error, before anything is touched, when the
// executable lies in no such prefix or the prefix also holds files of something else.
Result<std::filesystem::path> find_install_prefix(const std::filesystem::path& executable,
                                                  std::string_view identifier);

}  // namespace shell::updater
