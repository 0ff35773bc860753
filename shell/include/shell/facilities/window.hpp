// The window facility: bringing a window forward (show, focus, un-minimise) and the read
// operations of the default window set. A call acts on the window named by its `label`
// argument, or on the calling window.
#pragma once

#include <memory>

#include "shell/facility.hpp"

namespace shell {

std::unique_ptr<Facility> make_window_facility();

}  // namespace shell
