#include "facilities/fs/os_error.hpp"

#include <system_error>

namespace shell::fs_detail {

std::string os_cause(int error_number) {
  return std::system_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

Error step_error(std::string_view step, const std::filesystem::path& path, int error_number) {
  return make_error(std::string(step) + " " + path.string() + ": " + os_cause(error_number));
}

}  // namespace shell::fs_detail
