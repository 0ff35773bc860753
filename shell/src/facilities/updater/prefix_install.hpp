// Installing an update package in the place of the installed prefix: unpack it next to the
// prefix, move the old prefix to a backup folder, move the new one into place. The old prefix is
// never lost: when the new one cannot be moved into place, the old one is put back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "facilities/updater/package_lookup.hpp"
#include "facilities/updater/prefix_moves.hpp"
#include "facilities/updater/unpacked_tree.hpp"

namespace shell::updater {

struct PrefixInstall {
  std::span<const std::uint8_t> package;  // verified already
  std::filesystem::path prefix;
  // Where the temporary folders go when the prefix's own folder may not be written.
  std::filesystem::path fallback_temp;
  // What the unpacked package must hold; the prefix is left alone when it does not.
  ExpectedTree expected;
};

inline constexpr std::string_view kAdminMoveFailed = "Failed to move the new app into place";

Status install_into_prefix(const PrefixInstall& install, const PrefixMoves& moves,
                           const LogSink& log);

}  // namespace shell::updater
