// Native dialogs for the page: message dialogs (optionally with its own button labels) and the
// file and folder picker. A folder the user picks becomes reachable by the file facility for the
// rest of the run (the folder and its direct entries).
#pragma once

#include <memory>

#include "shell/facility.hpp"

namespace shell {

std::unique_ptr<Facility> make_dialog_facility();

}  // namespace shell
