// Unpacking an archive held in memory below a folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace tolva {

// Writes every file entry of `archive`, in central-directory order, below `dest_dir` and answers
// their relative paths. The first failure ends the unpacking; what was written stays.
shell::Result<std::vector<std::string>> extract_archive(std::string_view archive,
                                                        const std::filesystem::path& dest_dir);

}  // namespace tolva
