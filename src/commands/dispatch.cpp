#include "commands/commands.hpp"

namespace tolva {

void dispatch_command(shell::Context&, shell::Invocation call) {
  call.respond.reject("Command " + call.command + " not found");
}

}  // namespace tolva
