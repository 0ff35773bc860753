// Reaching a path one component at a time, following no symbolic link. Any link met on the way
// is refused (ENOTDIR, or ELOOP for a final component opened with O_NOFOLLOW), so a link standing
// below a trusted folder cannot carry an operation out of it.
#pragma once

#include <filesystem>
#include <string>

#include "shell/fd.hpp"

namespace shell::no_link {

// The folder at `absolute`, opened as a base for *at calls. With `create_missing`, missing
// folders on the way are made (0777 less the umask) as they are reached. A ".." component is
// refused with EINVAL: the path must be normalised.
SysResult<Fd> open_folder(const std::filesystem::path& absolute, bool create_missing = false);

// The folder holding the final component of `absolute`, and that component's name.
struct FolderEntry {
  Fd folder;
  std::string name;
};
SysResult<FolderEntry> open_parent(const std::filesystem::path& absolute);

}  // namespace shell::no_link
