// Factories of the shell's facilities that the program registers.
#pragma once

#include <memory>
#include <string>

#include "shell/facility.hpp"

namespace shell {

// A facility whose operations are not available yet: every call is refused as not found.
std::unique_ptr<Facility> make_placeholder_facility(std::string name);

// Built into every shell.
std::unique_ptr<Facility> make_event_facility();
std::unique_ptr<Facility> make_resources_facility();

}  // namespace shell
