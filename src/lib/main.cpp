#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "lib/app.hpp"

namespace {

// A closed standard stream would let the next open() take its number; park it on /dev/null.
void ensure_standard_streams_open() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
}

// glibc raises its mmap threshold each time a large block is freed, up to 32 MiB, so that after one
// big transfer every later body of up to that size lands on the heap and its pages stay with the
// process when it is freed. A fixed threshold keeps large bodies in their own mappings, which go
// back to the system as soon as they are freed.
void keep_large_blocks_mapped() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

}  // namespace

int main(int argc, char** argv) {
  ensure_standard_streams_open();
  keep_large_blocks_mapped();
  // A write to a closed pipe must be an ordinary error, not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  tolva::run(argc, argv);
}
