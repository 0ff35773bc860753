// Routes GLib, GTK and WebKit log messages into the shell's logger.
#pragma once

#include "shell/facility.hpp"

namespace shell::gtk {

// Target prefix of the shell's own components.
inline constexpr std::string_view kShellTarget = "shell";

void install_glib_log_writer(Context& context);

}  // namespace shell::gtk
