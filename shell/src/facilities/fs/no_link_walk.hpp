// Reaching a checked path one component at a time, following no symbolic link.
//
// The permission check answers a path whose folders have their links resolved, so any link met
// on the way now was put there after the check. Refusing it (ENOTDIR, or ELOOP for a final
// component opened with O_NOFOLLOW) keeps every operation on the path that was checked.
#pragma once

#include <filesystem>
#include <string>

#include "facilities/fs/fd.hpp"

namespace shell::fs_detail {

// The folder at `absolute`, opened as a base for *at calls. With `create_missing`, missing
// folders on the way are made (0777 less the umask) as they are reached.
SysResult<Fd> open_folder(const std::filesystem::path& absolute, bool create_missing = false);

// The folder holding the final component of `absolute`, and that component's name.
struct FolderEntry {
  Fd folder;
  std::string name;
};
SysResult<FolderEntry> open_parent(const std::filesystem::path& absolute);

}  // namespace shell::fs_detail
