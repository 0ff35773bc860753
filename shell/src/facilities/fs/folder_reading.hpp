// The entries of an open folder, with their types as lstat gives them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "facilities/fs/fd.hpp"

namespace shell::fs_detail {

struct FolderItem {
  std::string name;
  mode_t type = 0;  // the S_IFMT bits: S_IFDIR, S_IFREG, S_IFLNK, ...
};

// Every entry of `folder` but "." and ".."; `folder` stays open and usable by the caller.
SysResult<std::vector<FolderItem>> read_folder_items(int folder);

}  // namespace shell::fs_detail
