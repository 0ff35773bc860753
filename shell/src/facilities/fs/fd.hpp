// An owned file descriptor, and the outcome of a system call as a value.
#pragma once

#include "shell/no_link_walk.hpp"

namespace shell::fs_detail {

using shell::Fd;
using shell::SysResult;

}  // namespace shell::fs_detail
