// Which package of a manifest this platform installs.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "facilities/updater/manifest.hpp"

namespace shell::updater {

// Platform keys looked up in a manifest's `platforms`, most specific first.
inline constexpr std::array<std::string_view, 2> kPlatformKeys{"linux-x86_64-app", "linux-x86_64"};

struct PackageSource {
  std::string url;
  std::string signature;
};

using LogSink = std::function<void(LogLevel level, std::string message)>;

// The first key present with both `url` and `signature` wins; a manifest without `platforms`
// answers its own `url` and `signature` for any key. Each key tried is logged at debug level.
Result<PackageSource> package_for(const UpdateManifest& manifest,
                                  std::span<const std::string_view> keys, const LogSink& log);

}  // namespace shell::updater
