// The update check: ask each endpoint for a release, read its manifest, pick this platform's
// package and compare versions. The transfer itself is the caller's, so this runs anywhere.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "facilities/updater/manifest.hpp"
#include "facilities/updater/package_lookup.hpp"

namespace shell::updater {

// One endpoint's answer: the status and the whole body.
struct EndpointReply {
  long status = 0;
  std::string body;
};

// Performs one GET of an endpoint (asking for "application/json"); an error for a failed request.
using FetchEndpoint = std::function<Result<EndpointReply>(const std::string& url)>;

// A release newer than the running one, ready to be downloaded.
struct PendingUpdate {
  std::string current_version;  // the running version
  std::string version;          // the offered version, without leading "v"
  std::optional<std::string> date;
  std::optional<std::string> notes;
  PackageSource package;
  Json raw_json;
};

struct CheckInput {
  std::span<const std::string> endpoints;
  SemVer running;
  std::span<const std::string_view> platform_keys = kPlatformKeys;
};

// The endpoints' replies taken one at a time, in order, so that the transfers can run anywhere.
class ManifestSearch {
 public:
  explicit ManifestSearch(LogSink log) : log_(std::move(log)) {}

  // Takes the reply of the next endpoint; true once the search is over and no further endpoint
  // is to be asked.
  bool take(Result<EndpointReply> reply);
  // After the replies: the manifest, nothing after a 204, or why there is none.
  Result<std::optional<UpdateManifest>> outcome();

 private:
  LogSink log_;
  std::optional<Error> last_failure_;
  std::optional<Result<std::optional<UpdateManifest>>> decided_;
};

// The update a search's outcome offers to a copy running `input.running`.
Result<std::optional<PendingUpdate>> offered_update(Result<std::optional<UpdateManifest>> outcome,
                                                    const CheckInput& input, const LogSink& log);

// Nothing when there is no newer release (or an endpoint answered 204); an error when no
// endpoint gave a usable manifest or the manifest has no package for this platform, even when
// its version is not newer.
Result<std::optional<PendingUpdate>> check_for_update(const CheckInput& input,
                                                      const FetchEndpoint& fetch,
                                                      const LogSink& log);

// What the page receives for a pending update, besides its handle.
Json update_metadata_json(const PendingUpdate& update);

}  // namespace shell::updater
