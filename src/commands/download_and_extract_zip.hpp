// The command that fetches a record's archive and unpacks it below a local folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/zip_command_args.hpp"
#include "shell/facility.hpp"
#include "shell/result.hpp"

namespace tolva {

inline constexpr std::string_view kDownloadAndExtractZip = "download_and_extract_zip";

// The written files' paths relative to `dest_dir`, "/"-joined, in the archive's order. `dest_dir`
// must lie in `write_scope`, the scope the file facility gives the page for writing files; that
// is checked before anything is sent.
shell::Result<std::vector<std::string>> download_and_extract_zip(
    const ZipCommandArgs& args, const shell::acl::CallScope& write_scope,
    const std::string& app_version);

// Reads the call's arguments, runs the command and answers the call (blocking: run it on a
// worker).
void answer_download_and_extract_zip(const shell::Invocation& call,
                                     const shell::acl::CallScope& write_scope,
                                     const std::string& app_version);

}  // namespace tolva
