#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "facilities/fs/file_ops.hpp"
#include "facilities/fs/folder_reading.hpp"
#include "facilities/fs/no_link_walk.hpp"
#include "facilities/fs/os_error.hpp"

namespace shell::fs_detail {
namespace {

constexpr std::string_view kRemoveStep = "failed to remove";
constexpr std::string_view kRemoveFileStep = "failed to remove file";
constexpr std::string_view kRemoveFolderStep = "failed to remove folder";

constexpr int kOpenFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Status remove_folder_content(int folder, const stdfs::path& shown);

// Removes `name` inside `folder`, a folder with all it holds. Another remover getting there first
// is no failure.
Status remove_entry(int folder, const std::string& name, mode_t type, const stdfs::path& shown) {
  if (type != S_IFDIR) {
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
      return step_error(kRemoveFileStep, shown, errno);
    }
    return {};
  }
  Fd inner(::openat(folder, name.c_str(), kOpenFolderFlags));
  if (!inner) {
    if (errno == ENOENT) return {};
    return step_error(kRemoveFolderStep, shown, errno);
  }
  if (Status emptied = remove_folder_content(inner.get(), shown); !emptied) return emptied;
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return step_error(kRemoveFolderStep, shown, errno);
  }
  return {};
}

Status remove_folder_content(int folder, const stdfs::path& shown) {
  auto items = read_folder_items(folder);
  if (!items.ok()) return step_error(kRemoveFolderStep, shown, items.error);
  for (const auto& item : items.value) {
    if (Status removed = remove_entry(folder, item.name, item.type, shown / item.name); !removed) {
      return removed;
    }
  }
  return {};
}

}  // namespace

Status remove_path(const stdfs::path& path, bool recursive) {
  auto entry = open_parent(path);
  if (!entry.ok()) return step_error(kRemoveStep, path, entry.error);
  const int folder = entry.value.folder.get();
  const std::string& name = entry.value.name;

  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return step_error(kRemoveStep, path, errno);
  }
  if (!S_ISDIR(status.st_mode)) {
    if (::unlinkat(folder, name.c_str(), 0) != 0) return step_error(kRemoveFileStep, path, errno);
    return {};
  }
  if (recursive) return remove_entry(folder, name, S_IFDIR, path);
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) {
    return step_error(kRemoveFolderStep, path, errno);
  }
  return {};
}

}  // namespace shell::fs_detail
