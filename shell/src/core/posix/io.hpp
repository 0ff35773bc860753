// Whole reads and writes on a descriptor, resuming after partial transfers and interruptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/posix/fd.hpp"

namespace shell::posix {

// Writes every byte; answers 0, or the errno of the write that failed.
int write_all(int fd, const void* data, std::size_t size);
inline int write_all(int fd, std::string_view text) {
  return write_all(fd, text.data(), text.size());
}

// Everything from the descriptor's position to the end. A regular file is read into a buffer of
// its size, so a large file is not copied while it is read; what it gained meanwhile is kept too.
SysResult<std::vector<std::uint8_t>> read_all(int fd);

}  // namespace shell::posix
