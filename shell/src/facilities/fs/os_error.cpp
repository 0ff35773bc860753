#include "facilities/fs/os_error.hpp"

#include "core/posix/os_error.hpp"

namespace shell::fs_detail {

Error step_error(std::string_view step, const std::filesystem::path& path, int error_number) {
  return make_error(std::string(step) + " " + path.string() + ": " + posix::os_cause(error_number));
}

}  // namespace shell::fs_detail
