// The program's own bridge commands.
#pragma once

#include "shell/facility.hpp"

namespace tolva {

// Takes the program's commands: "download_and_extract_zip" fetches on the HTTP facility's
// transfer thread and unpacks on the worker pool; any other name is rejected with
// "Command {name} not found".
void dispatch_command(shell::Context& context, shell::Invocation call);

}  // namespace tolva
