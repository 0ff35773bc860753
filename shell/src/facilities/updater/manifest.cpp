#include "facilities/updater/manifest.hpp"

#include "facilities/updater/release_version.hpp"
#include "facilities/updater/rfc3339.hpp"

namespace shell::updater {

namespace {

Error not_set(std::string_view field) {
  return make_error("the `" + std::string(field) + "` field was not set on the updater response");
}

Error not_a(std::string_view field, std::string_view kind) {
  return make_error("the `" + std::string(field) + "` field of the updater response is not " +
                    std::string(kind));
}

// An optional string member: absent or null gives nothing; any other non-string is an error.
Result<std::optional<std::string>> optional_text(const Json& object, const std::string& field,
                                                 std::string_view shown_as) {
  auto found = object.find(field);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return not_a(shown_as, "a string");
  return std::optional<std::string>(found->get<std::string>());
}

Result<SemVer> read_version(const Json& body) {
  auto text = optional_text(body, "version", "version");
  if (!text) return text.error();
  if (!*text) return not_set("version");
  auto version = parse_offered_version(**text);
  if (!version) return not_a("version", "a semantic version: " + **text);
  return version;
}

Result<std::optional<std::string>> read_pub_date(const Json& body) {
  auto text = optional_text(body, "pub_date", "pub_date");
  if (!text || !*text) return text;
  if (!is_rfc3339_date_time(**text)) return not_a("pub_date", "an RFC 3339 date-time: " + **text);
  return text;
}

Result<PlatformEntry> read_platform_entry(const std::string& key, const Json& value) {
  std::string shown = "platforms." + key;
  if (!value.is_object()) return not_a(shown, "an object");
  auto url = optional_text(value, "url", shown + ".url");
  if (!url) return url.error();
  auto signature = optional_text(value, "signature", shown + ".signature");
  if (!signature) return signature.error();
  return PlatformEntry{std::move(*url), std::move(*signature)};
}

using Platforms = std::map<std::string, PlatformEntry, std::less<>>;

Result<std::optional<Platforms>> read_platforms(const Json& body) {
  auto found = body.find("platforms");
  if (found == body.end() || found->is_null()) return std::optional<Platforms>();
  if (!found->is_object()) return not_a("platforms", "an object");
  Platforms platforms;
  for (const auto& [key, value] : found->items()) {
    auto entry = read_platform_entry(key, value);
    if (!entry) return entry.error();
    platforms.emplace(key, std::move(*entry));
  }
  return std::optional<Platforms>(std::move(platforms));
}

// Without `platforms`, the top-level `url` and `signature` serve every platform and must be set.
Status read_single_package(const Json& body, UpdateManifest& manifest) {
  auto url = optional_text(body, "url", "url");
  if (!url) return url.error();
  auto signature = optional_text(body, "signature", "signature");
  if (!signature) return signature.error();
  if (manifest.platforms) return {};
  if (!*url) return not_set("url");
  if (!*signature) return not_set("signature");
  manifest.url = std::move(**url);
  manifest.signature = std::move(**signature);
  return {};
}

}  // namespace

Result<UpdateManifest> read_manifest(const Json& body) {
  if (!body.is_object()) return make_error("the updater response is not a JSON object");
  UpdateManifest manifest;
  auto version = read_version(body);
  if (!version) return version.error();
  manifest.version = std::move(*version);
  auto notes = optional_text(body, "notes", "notes");
  if (!notes) return notes.error();
  manifest.notes = std::move(*notes);
  auto pub_date = read_pub_date(body);
  if (!pub_date) return pub_date.error();
  manifest.pub_date = std::move(*pub_date);
  auto platforms = read_platforms(body);
  if (!platforms) return platforms.error();
  manifest.platforms = std::move(*platforms);
  if (auto single = read_single_package(body, manifest); !single) return single.error();
  manifest.raw = body;
  return manifest;
}

}  // namespace shell::updater
