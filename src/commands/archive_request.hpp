// Fetching the archive: one GET with the web service's headers, the whole body in memory.
#pragma once

#include <string>

#include "commands/body_buffer.hpp"
#include "shell/result.hpp"

namespace tolva {

struct ArchiveRequest {
  std::string url;
  std::string auth_token;
  std::string app_version;
};

// The response body; empty for a 204 or an empty body. Fails with "Download failed: …" or
// "Failed to read response: …".
shell::Result<BodyBuffer> fetch_archive(const ArchiveRequest& request);

}  // namespace tolva
