// Files the desktop reads by path (entries, icons): written whole or not at all, and left alone
// when they already hold what would be written.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "shell/result.hpp"

namespace shell::gtk {

// Writes `bytes` to `path` (mode 0644) unless it holds exactly them already; a reader sees the old
// file or the new one, never a part of either. Missing folders are made with `folder_mode`.
Status write_if_changed(const std::filesystem::path& path, std::string_view bytes,
                        mode_t folder_mode);

}  // namespace shell::gtk
