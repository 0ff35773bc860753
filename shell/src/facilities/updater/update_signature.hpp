// The updater's signature check: the configured key and the manifest's signature both arrive as
// base64 of the minisign file text.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "shell/result.hpp"

namespace shell::updater {

// `public_key` is the base64 text of a minisign public-key file; `signature` the base64 text of
// the package's minisign signature file (the manifest's `signature` field).
Status verify_update_package(std::string_view public_key, std::string_view signature,
                             std::span<const std::uint8_t> package);

}  // namespace shell::updater
