// The program's own bridge commands.
#pragma once

#include "shell/facility.hpp"

namespace tolva {

void dispatch_command(shell::Context& context, shell::Invocation call);

}  // namespace tolva
