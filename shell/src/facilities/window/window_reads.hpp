#pragma once

#include <optional>
#include <string_view>

#include "shell/facility.hpp"
#include "shell/platform.hpp"

namespace shell::window {

// Whether `operation` is a read that the window's state decides.
bool is_state_read(std::string_view operation);

// The answer of a read operation that the window's state decides ("inner-size" gives
// {"width", "height"}, "inner-position" {"x", "y"}, "is-visible" a truth value, ...); nullopt
// for any other operation.
std::optional<Json> read_from_info(std::string_view operation, const WindowInfo& info);

// The answer of a read operation that is the same for every window here: what the platform
// layer does not track (monitors, cursor, theme: null or none) or never changes (closable,
// decorated, enabled: true; always on top, full screen: false). nullopt for other operations.
std::optional<Json> constant_read(std::string_view operation);

}  // namespace shell::window
