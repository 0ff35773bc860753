#include "platform/gtk/executable.hpp"

#include <unistd.h>

namespace shell::gtk {

std::string current_executable() {
  char resolved[4096];
  ssize_t n = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
  return n > 0 ? std::string(resolved, static_cast<std::size_t>(n)) : std::string("/proc/self/exe");
}

}  // namespace shell::gtk
