// The command that fetches a record's archive and unpacks it below a local folder.
#pragma once

#include <string_view>

#include "shell/acl.hpp"
#include "shell/facility.hpp"

namespace tolva {

inline constexpr std::string_view kDownloadAndExtractZip = "download_and_extract_zip";

// Reads the call's arguments and checks that `destDir` lies in `write_scope` (the scope the file
// facility gives the page for writing files) before anything is sent, runs the transfer on the
// HTTP facility's transfer thread and the unpacking on a worker, and answers the call with the
// written files' paths relative to `destDir`, "/"-joined, in the archive's order. Returns at once.
void start_download_and_extract_zip(shell::Context& context, shell::Invocation call,
                                    shell::acl::CallScope write_scope);

}  // namespace tolva
