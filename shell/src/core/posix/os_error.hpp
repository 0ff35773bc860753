// The system's cause of a failed call, as failure texts end: "{description} (os error {n})".
#pragma once

#include <string>

namespace shell::posix {

std::string os_cause(int error_number);

}  // namespace shell::posix
