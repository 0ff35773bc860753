// Reaching a checked path one component at a time, following no symbolic link.
//
// The permission check answers a path whose folders have their links resolved, so any link met
// on the way now was put there after the check. Refusing it (ENOTDIR, or ELOOP for a final
// component opened with O_NOFOLLOW) keeps every operation on the path that was checked.
#pragma once

#include "facilities/fs/fd.hpp"
#include "shell/no_link_walk.hpp"

namespace shell::fs_detail {

using shell::no_link::FolderEntry;
using shell::no_link::open_folder;
using shell::no_link::open_parent;

}  // namespace shell::fs_detail
