#include "core/posix/os_error.hpp"

#include <system_error>

namespace shell::posix {

std::string os_cause(int error_number) {
  return std::system_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

}  // namespace shell::posix
