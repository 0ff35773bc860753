// The window facility's reads, by operation name.
#pragma once

#include <map>
#include <string_view>

#include "shell/facility.hpp"
#include "shell/platform.hpp"

namespace shell::window {

using StateRead = Json (*)(const WindowInfo&);

// The reads that the window's state decides: "inner-size" gives {"width", "height"},
// "inner-position" {"x", "y"}, "is-visible" a truth value, ...
const std::map<std::string_view, StateRead>& state_reads();

// The reads whose answer is the same for every window here: what the platform layer does not
// track (monitors, cursor, theme: null or none) or never changes (closable, decorated, enabled:
// true; always on top, full screen: false).
const std::map<std::string_view, Json>& constant_reads();

}  // namespace shell::window
