// Process control for the page: `exit` (argument `code`, 0 when absent) and `restart`, which
// starts the installed program again with the same arguments. Both answer null first.
#pragma once

#include <memory>

#include "shell/facility.hpp"

namespace shell {

std::unique_ptr<Facility> make_process_facility();

}  // namespace shell
