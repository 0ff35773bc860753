// Unpacking an archive held in memory below a folder.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "shell/acl.hpp"
#include "shell/result.hpp"

namespace tolva {

// Writes every file entry of `archive`, in central-directory order, below `dest_dir` and answers
// their relative paths; `dest_dir` must lie in `scope` (Destination::checked_folder). The first
// failure ends the unpacking; what was written stays. The bytes are changed on the way (the
// entries' UTF-8 flags).
shell::Result<std::vector<std::string>> extract_archive(std::span<char> archive,
                                                        const shell::acl::CallScope& scope,
                                                        const std::string& dest_dir);

}  // namespace tolva
