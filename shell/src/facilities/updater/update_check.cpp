#include "facilities/updater/update_check.hpp"

#include "facilities/updater/release_version.hpp"

namespace shell::updater {

namespace {

bool successful(long status) { return status >= 200 && status <= 299; }

// nlohmann's texts begin with "[json.exception.…] "; the rest says what is wrong and where.
std::string parse_failure_text(const Json::parse_error& failure) {
  std::string_view text = failure.what();
  if (auto end = text.find("] "); !text.empty() && text.front() == '[' && end != text.npos) {
    text.remove_prefix(end + 2);
  }
  return "the updater response is not valid JSON: " + std::string(text);
}

Result<Json> parse_body(const std::string& body) {
  try {
    return Json::parse(body);
  } catch (const Json::parse_error& failure) {
    return make_error(parse_failure_text(failure));
  }
}

// The endpoints in order until one serves a manifest that fits; nothing after a 204.
Result<std::optional<UpdateManifest>> fetch_manifest(std::span<const std::string> endpoints,
                                                     const FetchEndpoint& fetch,
                                                     const LogSink& log) {
  std::optional<Error> last_failure;
  for (const auto& url : endpoints) {
    auto reply = fetch(url);
    if (!reply) {
      log(LogLevel::Error, "update endpoint request failed: " + reply.message());
      last_failure = reply.error();
      continue;
    }
    if (!successful(reply->status)) {
      log(LogLevel::Error, "update endpoint did not respond with a successful status code");
      continue;
    }
    if (reply->status == 204) {
      log(LogLevel::Debug, "update endpoint returned 204 No Content");
      return std::optional<UpdateManifest>();
    }
    auto body = parse_body(reply->body);
    if (!body) return body.error();
    auto manifest = read_manifest(*body);
    if (!manifest) {
      log(LogLevel::Error, "failed to deserialize update response: " + manifest.message());
      last_failure = manifest.error();
      continue;
    }
    return std::optional<UpdateManifest>(std::move(*manifest));
  }
  if (last_failure) return *last_failure;
  return make_error("Could not fetch a valid release JSON from the remote");
}

}  // namespace

Result<std::optional<PendingUpdate>> check_for_update(const CheckInput& input,
                                                      const FetchEndpoint& fetch,
                                                      const LogSink& log) {
  auto manifest = fetch_manifest(input.endpoints, fetch, log);
  if (!manifest) return manifest.error();
  if (!*manifest) return std::optional<PendingUpdate>();
  UpdateManifest& release = **manifest;
  // Looked up before the versions are compared, so a manifest without this platform fails every
  // check rather than only the ones that offer something.
  auto package = package_for(release, input.platform_keys, log);
  if (!package) return package.error();
  if (compare_versions(release.version, input.running) <= 0) {
    return std::optional<PendingUpdate>();
  }
  PendingUpdate update;
  update.current_version = version_text(input.running);
  update.version = version_text(release.version);
  update.date = std::move(release.pub_date);
  update.notes = std::move(release.notes);
  update.package = std::move(*package);
  update.raw_json = std::move(release.raw);
  return std::optional<PendingUpdate>(std::move(update));
}

Json update_metadata_json(const PendingUpdate& update) {
  Json json = Json::object();
  json["currentVersion"] = update.current_version;
  json["version"] = update.version;
  json["date"] = update.date ? Json(*update.date) : Json(nullptr);
  json["body"] = update.notes ? Json(*update.notes) : Json(nullptr);
  json["rawJson"] = update.raw_json;
  return json;
}

}  // namespace shell::updater
