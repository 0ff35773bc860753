#include <fcntl.h>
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

}  // namespace

int main(int argc, char** argv) {
  ensure_standard_streams_open();
  // A write to a closed pipe must be an ordinary error, not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  tolva::run(argc, argv);
}
