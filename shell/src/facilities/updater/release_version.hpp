// The order of offered and running versions: semantic-version precedence, with build metadata
// as the last tie-breaker so that a rebuilt release still counts as newer.
#pragma once

#include <string>
#include <string_view>

#include "shell/config.hpp"

namespace shell::updater {

// Reads a version as an update endpoint serves it: any leading "v" characters are dropped.
Result<SemVer> parse_offered_version(std::string_view text);

// Major, minor and patch numerically, then the pre-release part (a pre-release is lower than the
// same version without one), then the build metadata (none is lower than some): <0, 0 or >0.
int compare_versions(const SemVer& a, const SemVer& b);

// "MAJOR.MINOR.PATCH[-pre][+build]".
std::string version_text(const SemVer& version);

}  // namespace shell::updater
