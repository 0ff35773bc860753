// Application information for the page: the program's name, version and identifier (from the
// configuration), the shell's own version and the kind of installed package.
#pragma once

#include <memory>
#include <string_view>

#include "shell/facility.hpp"

namespace shell {

// The version of this shell, answered by `app:shell-version`.
inline constexpr std::string_view kShellVersion = "1.0.0";

// Answers: `name`, `version`, `identifier`, `shell-version` text; `bundle-type` null, because a
// Linux installation is an install prefix rather than a package kind the shell can tell;
// `register-listener` (a `handler` channel) the listener's id, `remove-listener` (`id`) null.
// No application event is sent on Linux yet.
std::unique_ptr<Facility> make_app_facility();

}  // namespace shell
