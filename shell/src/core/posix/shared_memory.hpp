// Bytes handed from one of the program's processes to another as a memory file: written once,
// then sealed against any change of size or content. The receiver takes only a sealed file of the
// size the message names, so the sender can neither shrink it under the receiver's mapping (which
// would fault the receiver) nor change the bytes after the receiver looked at them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/fd.hpp"
#include "shell/result.hpp"

namespace shell::posix {

// The largest body carried this way: as the bridge takes through its scheme.
inline constexpr std::size_t kSharedMemoryLimit = std::size_t{1} << 32;

// A run of bytes the caller holds.
struct Piece {
  const void* data = nullptr;
  std::size_t size = 0;
};

// A sealed memory file holding the pieces one after the other.
Result<Fd> sealed_memory_of(const std::vector<Piece>& pieces);
inline Result<Fd> sealed_memory_of(const void* data, std::size_t size) {
  return sealed_memory_of(std::vector<Piece>{{data, size}});
}

// Whether `fd` is a sealed memory file of exactly `size` bytes, within `limit`.
Status check_sealed_memory(int fd, std::size_t size, std::size_t limit = kSharedMemoryLimit);

// The bytes of a file that passes check_sealed_memory, read into a buffer of their own.
Result<std::vector<std::uint8_t>> read_sealed_memory(int fd, std::size_t size,
                                                     std::size_t limit = kSharedMemoryLimit);

// The same into `size` bytes at `out`, which the caller holds (a page's own ArrayBuffer: the web
// process may not lend JavaScript memory of anyone else's).
Status read_sealed_memory_into(int fd, void* out, std::size_t size,
                               std::size_t limit = kSharedMemoryLimit);

}  // namespace shell::posix
