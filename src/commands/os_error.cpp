#include "commands/os_error.hpp"

#include <string.h>

namespace tolva {

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r answers a pointer that need not be `buffer`.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace tolva
