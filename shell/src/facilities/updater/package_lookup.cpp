#include "facilities/updater/package_lookup.hpp"

namespace shell::updater {

namespace {

std::string joined(std::span<const std::string_view> keys) {
  std::string text;
  for (auto key : keys) {
    if (!text.empty()) text += ", ";
    text += key;
  }
  return text;
}

}  // namespace

Result<PackageSource> package_for(const UpdateManifest& manifest,
                                  std::span<const std::string_view> keys, const LogSink& log) {
  for (auto key : keys) {
    log(LogLevel::Debug, "looking up the update package for platform " + std::string(key));
    if (!manifest.platforms) return PackageSource{manifest.url, manifest.signature};
    auto found = manifest.platforms->find(key);
    if (found == manifest.platforms->end()) continue;
    const PlatformEntry& entry = found->second;
    if (entry.url && entry.signature) return PackageSource{*entry.url, *entry.signature};
  }
  return make_error("the updater response has no package for this platform (tried " + joined(keys) +
                    ")");
}

}  // namespace shell::updater
