#include "commands/commands.hpp"
#include "commands/download_and_extract_zip.hpp"
#include "shell/config.hpp"

namespace tolva {

void dispatch_command(shell::Context& context, shell::Invocation call) {
  if (call.command != kDownloadAndExtractZip) {
    call.respond.reject("Command " + call.command + " not found");
    return;
  }
  context.spawn([call = std::move(call), version = context.config().identity.version_text] {
    answer_download_and_extract_zip(call, version);
  });
}

}  // namespace tolva
