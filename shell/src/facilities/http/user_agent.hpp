#pragma once

#include <string>

#include "shell/config.hpp"

namespace shell::http {

// "<product as a lower-case slug>/<version>", e.g. "tolva-helper/2.0.0"; the shell's own name
// stands in for a product without one.
std::string user_agent_for(const Identity& identity);

}  // namespace shell::http
