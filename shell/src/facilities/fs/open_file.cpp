#include <fcntl.h>

#include <cerrno>

#include "core/posix/io.hpp"
#include "facilities/fs/file_ops.hpp"
#include "facilities/fs/no_link_walk.hpp"
#include "facilities/fs/os_error.hpp"

namespace shell::fs_detail {
namespace {

constexpr std::string_view kOpenStep = "failed to open file";

int access_flags(const OpenOptions& options) {
  const bool writes = options.write || options.append;
  if (options.read && writes) return O_RDWR;
  return writes ? O_WRONLY : O_RDONLY;
}

// 0 with the flags, or EINVAL for a combination that would change a file opened only to read.
int open_flags(const OpenOptions& options, int& flags) {
  const bool writes = options.write || options.append;
  if (!writes && (options.create || options.create_new || options.truncate)) return EINVAL;
  flags = access_flags(options) | O_NOFOLLOW | O_CLOEXEC;
  if (options.append) flags |= O_APPEND;
  if (options.truncate && !options.append) flags |= O_TRUNC;
  if (options.create) flags |= O_CREAT;
  if (options.create_new) flags |= O_CREAT | O_EXCL;
  return 0;
}

}  // namespace

Result<Fd> open_file(const stdfs::path& path, const OpenOptions& options) {
  int flags = 0;
  if (int invalid = open_flags(options, flags)) return step_error(kOpenStep, path, invalid);
  auto entry = open_parent(path);
  if (!entry.ok()) return step_error(kOpenStep, path, entry.error);
  int fd = ::openat(entry.value.folder.get(), entry.value.name.c_str(), flags, options.mode);
  if (fd < 0) return step_error(kOpenStep, path, errno);
  return Fd(fd);
}

Status write_all(int fd, const std::uint8_t* data, std::size_t size, const stdfs::path& path) {
  if (int failed = posix::write_all(fd, data, size)) {
    return step_error("failed to write file", path, failed);
  }
  return {};
}

}  // namespace shell::fs_detail
