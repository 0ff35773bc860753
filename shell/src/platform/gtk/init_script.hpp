#pragma once

#include <string>

namespace shell::gtk {

// The page side of the bridge, with the isolation frame's origin filled in.
std::string bridge_init_script(const std::string& isolation_origin);

}  // namespace shell::gtk
