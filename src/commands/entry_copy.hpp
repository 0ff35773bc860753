// Streaming an entry's decompressed data into its file through one small reused buffer.
#pragma once

#include <zip.h>

#include <vector>

#include "shell/no_link_walk.hpp"
#include "shell/result.hpp"

namespace tolva {

class EntryCopier {
 public:
  EntryCopier() : buffer_(kBufferSize) {}

  // Copies to the end of `entry`, then closes `file`. Fails with the cause alone: the reader's
  // ("Invalid checksum" when the data does not match its CRC-32) or the system's.
  shell::Status copy(zip_file_t* entry, shell::Fd file);

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  std::vector<char> buffer_;
};

}  // namespace tolva
