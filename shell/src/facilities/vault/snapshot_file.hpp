// The snapshot file: the magic "PARTI", format version 3 (16-bit little-endian), then an age
// file encrypted to the vault key whose content is the LZ4-compressed vault state. Saves replace
// the file through a temporary file beside it, so a failed save leaves the old one whole.
#pragma once

#include <filesystem>
#include <optional>

#include "facilities/vault/secret_bytes.hpp"
#include "facilities/vault/vault_state.hpp"
#include "shell/result.hpp"

namespace shell::vault {

inline constexpr int kMaxReadWorkFactor = 23;
inline constexpr int kDefaultWriteWorkFactor = 19;

// Nothing when no file is at `path`. Failures carry their texts wrapped in
// "inner error occurred(…)".
Result<std::optional<VaultState>> read_snapshot(const std::filesystem::path& path,
                                                const SecretBytes& key);

Result<VaultState> decode_snapshot(ByteView file, const SecretBytes& key);

Status write_snapshot(const std::filesystem::path& path, const VaultState& state,
                      const SecretBytes& key, int work_factor);

}  // namespace shell::vault
