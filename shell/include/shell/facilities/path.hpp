// The path facility ("path"): the standard folders, and path arithmetic on POSIX paths.
#pragma once

#include <memory>

#include "shell/facility.hpp"

namespace shell {

std::unique_ptr<Facility> make_path_facility();

}  // namespace shell
