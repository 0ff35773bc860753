#include "facilities/fs/folder_reading.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace shell::fs_detail {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

mode_t type_from_dirent(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return S_IFDIR;
    case DT_REG:
      return S_IFREG;
    case DT_LNK:
      return S_IFLNK;
    case DT_FIFO:
      return S_IFIFO;
    case DT_SOCK:
      return S_IFSOCK;
    case DT_CHR:
      return S_IFCHR;
    case DT_BLK:
      return S_IFBLK;
    default:
      return 0;
  }
}

}  // namespace

SysResult<std::vector<FolderItem>> read_folder_items(int folder) {
  using Out = SysResult<std::vector<FolderItem>>;
  // fdopendir takes the descriptor over; give it a copy and keep `folder` for the caller.
  int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return Out::failure(errno);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
  if (!dir) {
    int error = errno;
    ::close(copy);
    return Out::failure(error);
  }
  ::rewinddir(dir.get());  // the copy shares its offset with `folder`

  Out out;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return Out::failure(errno);
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    FolderItem item{entry->d_name, type_from_dirent(entry->d_type)};
    if (item.type == 0) {  // file systems that leave d_type unknown
      struct stat status {};
      if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed meanwhile
        return Out::failure(errno);
      }
      item.type = status.st_mode & S_IFMT;
    }
    out.value.push_back(std::move(item));
  }
  return out;
}

}  // namespace shell::fs_detail
