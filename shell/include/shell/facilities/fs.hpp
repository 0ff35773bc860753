// The file facility ("fs"): folders, whole files, write handles, status and folder watching,
// confined to the paths the caller's permission scope allows.
#pragma once

#include <memory>

#include "shell/facility.hpp"

namespace shell {

std::unique_ptr<Facility> make_fs_facility();

}  // namespace shell
