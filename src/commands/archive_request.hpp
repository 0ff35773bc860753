// Fetching the archive: one GET with the web service's headers, the whole body in memory.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/body_buffer.hpp"
#include "shell/easy_transfer.hpp"
#include "shell/result.hpp"

namespace tolva {

struct ArchiveRequest {
  std::string url;
  std::string auth_token;
  std::string app_version;
};

// Gets the response body, empty for a 204 or an empty body, or the failure: "Download failed: …"
// or "Failed to read response: …". Runs on the transfer's thread.
using ArchiveDone = std::function<void(shell::Result<BodyBuffer> body)>;

// The request as a transfer for the HTTP facility's transfer thread; fails with "Download
// failed: builder error…" when the request cannot be formed.
shell::Result<std::unique_ptr<shell::EasyTransfer>> archive_transfer(const ArchiveRequest& request,
                                                                     ArchiveDone done);

}  // namespace tolva
