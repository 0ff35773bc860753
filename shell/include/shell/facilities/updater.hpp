// The updater: asks the configured HTTPS endpoint for a newer release, downloads its package,
// checks the package's minisign signature against the configured key and installs it in the place
// of the running program's install prefix. A non-HTTPS endpoint fails the set-up.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/easy_transfer.hpp"
#include "shell/facility.hpp"

namespace shell {

// Operations (all under "updater:"):
//   check                 {} -> null, or {rid, currentVersion, version, date, body, rawJson}
//   download              {rid, onEvent: channel} -> null once the package is held by the handle
//   install               {rid} -> null once the downloaded package is verified and installed
//   download-and-install  {rid, onEvent: channel} -> null once installed
// The channel receives {event: "Started", data: {contentLength}} (null when unknown),
// {event: "Progress", data: {chunkLength}} per piece received, and {event: "Finished"}.
struct UpdaterOptions {
  // The running executable; read from the process itself at set-up when empty.
  std::filesystem::path executable;
  // Runs the replacement with administrator rights when the prefix may not be written.
  std::vector<std::string> elevator{"pkexec"};
  // A check or download that moves no byte for this long fails; replaced only by tests.
  std::chrono::seconds stall_limit = kStallLimit;
};

std::unique_ptr<Facility> make_updater_facility(UpdaterOptions options = {});

}  // namespace shell
