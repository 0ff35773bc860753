#pragma once

#include <span>
#include <string>

#include "shell/result.hpp"

namespace shell::updater {

// Releases are only taken from HTTPS endpoints; any other endpoint is a configuration error.
Status check_endpoints(std::span<const std::string> endpoints);

}  // namespace shell::updater
