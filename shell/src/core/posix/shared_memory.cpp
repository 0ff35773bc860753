#include "core/posix/shared_memory.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/posix/io.hpp"

namespace shell::posix {

namespace {

constexpr int kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

std::string os_text(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

Result<Fd> sealed_memory_of(const std::vector<Piece>& pieces) {
  std::size_t size = 0;
  for (const Piece& piece : pieces) {
    if (piece.size > kSharedMemoryLimit - size) return make_error("the body is too large to carry");
    size += piece.size;
  }
  Fd fd(::memfd_create("shell-carrier", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return make_error(os_text("failed to create the carried body", errno));
  // Sized first, so the file's pages are had at once instead of write by write.
  if (size > 0 && ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    return make_error(os_text("failed to size the carried body", errno));
  }
  for (const Piece& piece : pieces) {
    if (int error = write_all(fd.get(), piece.data, piece.size)) {
      return make_error(os_text("failed to write the carried body", error));
    }
  }
  if (::fcntl(fd.get(), F_ADD_SEALS, kSeals) != 0) {
    return make_error(os_text("failed to seal the carried body", errno));
  }
  return fd;
}

Status check_sealed_memory(int fd, std::size_t size, std::size_t limit) {
  if (size > limit) return make_error("the carried body is larger than allowed");
  int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0) return make_error("the carried body is not a memory file");
  if ((seals & kSeals) != kSeals) return make_error("the carried body is not sealed");
  struct stat status {};
  if (::fstat(fd, &status) != 0)
    return make_error(os_text("failed to inspect the carried body", errno));
  if (!S_ISREG(status.st_mode) || status.st_size < 0 ||
      static_cast<std::size_t>(status.st_size) != size) {
    return make_error("the carried body does not have the size its message names");
  }
  return {};
}

Status read_sealed_memory_into(int fd, void* out, std::size_t size, std::size_t limit) {
  if (Status checked = check_sealed_memory(fd, size, limit); !checked) return checked;
  auto* bytes = static_cast<std::uint8_t*>(out);
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = ::pread(fd, bytes + filled, size - filled, static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return make_error(os_text("failed to read the carried body", errno));
    if (got == 0) return make_error("the carried body ended early");
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::vector<std::uint8_t>> read_sealed_memory(int fd, std::size_t size, std::size_t limit) {
  // Checked before the buffer is had: a size past the limit is never allocated.
  if (Status checked = check_sealed_memory(fd, size, limit); !checked) return checked.error();
  std::vector<std::uint8_t> bytes(size);
  if (Status read = read_sealed_memory_into(fd, bytes.data(), size, limit); !read) {
    return read.error();
  }
  return bytes;
}

}  // namespace shell::posix
