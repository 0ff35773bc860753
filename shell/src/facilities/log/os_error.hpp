// The cause text of a failed system call.
#pragma once

#include <string>

namespace shell::log_detail {

// "{description} (os error {n})".
std::string os_error_text(int error_number);

}  // namespace shell::log_detail
