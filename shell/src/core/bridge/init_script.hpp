// The page side of the bridge (init_script.js), injected at document start into every page.
#pragma once

#include <string>

namespace shell {

// The script with the isolation frame's origin filled in.
std::string bridge_init_script(const std::string& isolation_origin);

}  // namespace shell
