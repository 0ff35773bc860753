#include "commands/commands.hpp"
#include "commands/download_and_extract_zip.hpp"

namespace tolva {
namespace {

// The archive is unpacked where the page could write files itself, no further: a fault in the
// page stays inside the folders its permission set grants.
constexpr std::string_view kWriteFileOperation = "fs:write-file";

shell::acl::CallScope write_scope(shell::Context& context, const shell::Caller& caller) {
  auto scope = context.acl().authorize(kWriteFileOperation, caller.window, caller.local_content);
  return scope ? std::move(scope).value() : shell::acl::CallScope();
}

}  // namespace

void dispatch_command(shell::Context& context, shell::Invocation call) {
  if (call.command != kDownloadAndExtractZip) {
    call.respond.reject("Command " + call.command + " not found");
    return;
  }
  auto scope = write_scope(context, call.caller);
  start_download_and_extract_zip(context, std::move(call), std::move(scope));
}

}  // namespace tolva
