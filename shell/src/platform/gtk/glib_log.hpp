// Routes GLib, GTK and WebKit log messages into the shell's logger.
#pragma once

#include <functional>
#include <string>

#include "shell/facility.hpp"

namespace shell::gtk {

// Target prefix of the shell's own components.
inline constexpr std::string_view kShellTarget = "shell";

// Hands one record to the process logger; false while there is none yet.
using LogSink = std::function<bool(LogLevel level, std::string target, std::string message)>;

// Until the sink takes records, they go to standard error as GLib would write them, so nothing
// (a fatal message least of all) is lost before the logging facility is set up.
void install_glib_log_writer(LogSink sink);

}  // namespace shell::gtk
