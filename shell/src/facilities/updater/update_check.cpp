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

}  // namespace

bool ManifestSearch::take(Result<EndpointReply> reply) {
  if (decided_) return true;
  if (!reply) {
    log_(LogLevel::Error, "update endpoint request failed: " + reply.message());
    last_failure_ = reply.error();
    return false;
  }
  if (!successful(reply->status)) {
    log_(LogLevel::Error, "update endpoint did not respond with a successful status code");
    return false;
  }
  if (reply->status == 204) {
    log_(LogLevel::Debug, "update endpoint returned 204 No Content");
    decided_.emplace(std::optional<UpdateManifest>());
    return true;
  }
  auto body = parse_body(reply->body);
  if (!body) {
    decided_.emplace(body.error());
    return true;
  }
  auto manifest = read_manifest(*body);
  if (!manifest) {
    log_(LogLevel::Error, "failed to deserialize update response: " + manifest.message());
    last_failure_ = manifest.error();
    return false;
  }
  decided_.emplace(std::optional<UpdateManifest>(std::move(*manifest)));
  return true;
}

Result<std::optional<UpdateManifest>> ManifestSearch::outcome() {
  if (decided_) return std::move(*decided_);
  if (last_failure_) return *last_failure_;
  return make_error("Could not fetch a valid release JSON from the remote");
}

Result<std::optional<PendingUpdate>> offered_update(Result<std::optional<UpdateManifest>> outcome,
                                                    const CheckInput& input, const LogSink& log) {
  if (!outcome) return outcome.error();
  if (!*outcome) return std::optional<PendingUpdate>();
  UpdateManifest& release = **outcome;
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

Result<std::optional<PendingUpdate>> check_for_update(const CheckInput& input,
                                                      const FetchEndpoint& fetch,
                                                      const LogSink& log) {
  ManifestSearch search(log);
  for (const auto& url : input.endpoints) {
    if (search.take(fetch(url))) break;
  }
  return offered_update(search.outcome(), input, log);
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
