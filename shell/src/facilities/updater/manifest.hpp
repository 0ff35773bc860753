// The release description an update endpoint serves, read from its JSON.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "shell/config.hpp"
#include "shell/facility.hpp"

namespace shell::updater {

// Where one platform's package lies and its signature; either may be missing from a
// `platforms` entry, which then does not count for that platform.
struct PlatformEntry {
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

struct UpdateManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as served; checked to be RFC 3339
  // Present when the manifest has `platforms`; otherwise `url` and `signature` hold the one
  // package for every platform.
  std::optional<std::map<std::string, PlatformEntry, std::less<>>> platforms;
  std::string url;
  std::string signature;
  Json raw;  // the whole manifest as served
};

// Fits a parsed response body to the manifest's fields; the error names what does not fit.
Result<UpdateManifest> read_manifest(const Json& body);

}  // namespace shell::updater
