// The shell's descriptor owner and system-call result under the file facility's names.
#pragma once

#include "core/posix/fd.hpp"

namespace shell::fs_detail {

using posix::Fd;
using posix::SysResult;

}  // namespace shell::fs_detail
