#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "facilities/fs/file_ops.hpp"
#include "facilities/fs/folder_reading.hpp"
#include "facilities/fs/no_link_walk.hpp"
#include "facilities/fs/os_error.hpp"

namespace shell::fs_detail {
namespace {

constexpr std::string_view kSizeStep = "failed to get size of";
constexpr int kOpenFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Result<std::uint64_t> content_size(int folder, const stdfs::path& shown) {
  auto items = read_folder_items(folder);
  if (!items.ok()) return step_error(kSizeStep, shown, items.error);
  std::uint64_t total = 0;
  for (const auto& item : items.value) {
    const stdfs::path inner_shown = shown / item.name;
    if (item.type == S_IFDIR) {
      Fd inner(::openat(folder, item.name.c_str(), kOpenFolderFlags));
      if (!inner) return step_error(kSizeStep, inner_shown, errno);
      auto inner_size = content_size(inner.get(), inner_shown);
      if (!inner_size) return inner_size;
      total += *inner_size;
      continue;
    }
    struct stat status {};
    if (::fstatat(folder, item.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed meanwhile
      return step_error(kSizeStep, inner_shown, errno);
    }
    total += static_cast<std::uint64_t>(status.st_size);
  }
  return total;
}

}  // namespace

Result<std::uint64_t> path_size(const stdfs::path& path) {
  auto entry = open_parent(path);
  if (!entry.ok()) return step_error(kSizeStep, path, entry.error);
  const int folder = entry.value.folder.get();
  const char* name = entry.value.name.c_str();
  struct stat status {};
  if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return step_error(kSizeStep, path, errno);
  }
  if (!S_ISDIR(status.st_mode)) return static_cast<std::uint64_t>(status.st_size);
  Fd inner(::openat(folder, name, kOpenFolderFlags));
  if (!inner) return step_error(kSizeStep, path, errno);
  return content_size(inner.get(), path);
}

}  // namespace shell::fs_detail
