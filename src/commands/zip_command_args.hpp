// The three text arguments of download_and_extract_zip, read in order.
#pragma once

#include <string>

#include "shell/facility.hpp"
#include "shell/result.hpp"

namespace tolva {

struct ZipCommandArgs {
  std::string url;
  std::string auth_token;
  std::string dest_dir;
};

// Fails on the first argument that is absent or not a JSON string, with the bridge's
// "invalid args `{key}` for command `{command}`: …" text.
shell::Result<ZipCommandArgs> read_zip_command_args(const shell::Payload& payload,
                                                    const std::string& command);

}  // namespace tolva
