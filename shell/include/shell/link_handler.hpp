// The desktop's handler of the program's link schemes (Config::deep_link_schemes): the system
// opens those links, from a browser or `xdg-open`, with the program that is registered for them.
#pragma once

#include "shell/config.hpp"
#include "shell/result.hpp"

namespace shell {

// Makes the running executable the desktop's default handler of the configured schemes, unless it
// already is: a desktop entry named after the identifier in the user's applications folder
// (written only when its text changes), set as the default application of each scheme. When the
// executable runs from an install prefix whose share/applications holds the program's entry, that
// entry is the one registered. Call on the main thread; a failure changes nothing that worked
// before.
Status register_link_handler(const Config& config);

}  // namespace shell
