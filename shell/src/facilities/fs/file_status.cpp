#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "facilities/fs/file_ops.hpp"
#include "facilities/fs/no_link_walk.hpp"
#include "facilities/fs/os_error.hpp"

namespace shell::fs_detail {
namespace {

constexpr std::string_view kStatusStep = "failed to get status of";

std::int64_t milliseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
}

Json status_json(const struct stat& status) {
  return Json{{"isFile", S_ISREG(status.st_mode)},
              {"isDirectory", S_ISDIR(status.st_mode)},
              {"isSymlink", S_ISLNK(status.st_mode)},
              {"size", static_cast<std::uint64_t>(status.st_size)},
              {"mtime", milliseconds(status.st_mtim)},
              {"atime", milliseconds(status.st_atim)},
              {"birthtime", nullptr},
              {"readonly", (status.st_mode & 0222) == 0},
              {"mode", static_cast<std::uint32_t>(status.st_mode)},
              {"dev", static_cast<std::uint64_t>(status.st_dev)},
              {"ino", static_cast<std::uint64_t>(status.st_ino)},
              {"nlink", static_cast<std::uint64_t>(status.st_nlink)},
              {"uid", static_cast<std::uint32_t>(status.st_uid)},
              {"gid", static_cast<std::uint32_t>(status.st_gid)},
              {"rdev", static_cast<std::uint64_t>(status.st_rdev)},
              {"blksize", static_cast<std::uint64_t>(status.st_blksize)},
              {"blocks", static_cast<std::uint64_t>(status.st_blocks)}};
}

bool means_absent(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

Result<bool> path_exists(const stdfs::path& path) {
  constexpr std::string_view step = "failed to check existence of";
  auto entry = open_parent(path);
  if (!entry.ok()) {
    if (means_absent(entry.error)) return false;
    return step_error(step, path, entry.error);
  }
  struct stat status {};
  if (::fstatat(entry.value.folder.get(), entry.value.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) ==
      0) {
    return true;
  }
  if (means_absent(errno)) return false;
  return step_error(step, path, errno);
}

Result<Json> path_status(const stdfs::path& path, bool follow_final_link) {
  auto entry = open_parent(path);
  if (!entry.ok()) return step_error(kStatusStep, path, entry.error);
  struct stat status {};
  const int flags = follow_final_link ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::fstatat(entry.value.folder.get(), entry.value.name.c_str(), &status, flags) != 0) {
    return step_error(kStatusStep, path, errno);
  }
  return status_json(status);
}

Result<Json> open_file_status(int fd, const stdfs::path& path) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return step_error(kStatusStep, path, errno);
  return status_json(status);
}

}  // namespace shell::fs_detail
