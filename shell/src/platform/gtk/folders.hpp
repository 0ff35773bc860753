// The application's standard folders on Linux (XDG base directories).
#pragma once

#include "shell/acl.hpp"
#include "shell/platform.hpp"

namespace shell::gtk {

Result<StandardFolders> resolve_standard_folders(const std::string& identifier);

}  // namespace shell::gtk
