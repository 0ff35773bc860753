// The descriptor owner and system-call result, under the POSIX helpers' names.
#pragma once

#include "shell/fd.hpp"

namespace shell::posix {

using shell::Fd;
using shell::SysResult;

}  // namespace shell::posix
