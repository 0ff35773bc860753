// The shell's descriptor owner and system-call result under the file facility's names.
#pragma once

#include "shell/fd.hpp"

namespace shell::fs_detail {

using shell::Fd;
using shell::SysResult;

}  // namespace shell::fs_detail
