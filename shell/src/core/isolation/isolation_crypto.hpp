// AES-256-GCM sealing of bridge messages between the isolation frame and the native side.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "shell/result.hpp"

namespace shell {

using IsolationKey = std::array<std::uint8_t, 32>;

constexpr std::size_t kIsolationNonceSize = 12;
constexpr std::size_t kIsolationTagSize = 16;

// Draws a key from the system's secure random source.
Result<IsolationKey> generate_isolation_key();

// `sealed` is nonce || ciphertext || tag, as the frame posts it.
Result<std::vector<std::uint8_t>> open_sealed_message(const IsolationKey& key,
                                                      std::span<const std::uint8_t> sealed);

// The inverse, used by tests and benchmarks.
Result<std::vector<std::uint8_t>> seal_message(const IsolationKey& key,
                                               std::span<const std::uint8_t> nonce,
                                               std::span<const std::uint8_t> plaintext);

// Fills `out` from the secure random source.
Status secure_random(std::span<std::uint8_t> out);

}  // namespace shell
