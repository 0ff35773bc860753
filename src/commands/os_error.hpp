// The cause text of a failed system call.
#pragma once

#include <string>

namespace tolva {

// The system's text for `error_number` followed by " (os error {n})".
std::string os_error_text(int error_number);

}  // namespace tolva
