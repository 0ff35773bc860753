// The opener: paths with their default application, URLs in the default browser or handler, and
// items shown in the file manager, each checked against the call's allowed paths and URLs. Its
// set-up adds a script to every page that hands clicks on external links (new-window links, or
// Control/Shift-clicks) to the default handler instead of the web view.
#pragma once

#include <memory>

#include "shell/facility.hpp"

namespace shell {

std::unique_ptr<Facility> make_opener_facility();

}  // namespace shell
