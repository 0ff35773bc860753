// AES-256-GCM sealing of bridge messages between the isolation frame and the native side.
//
// A sealed message is counter || nonce || ciphertext || tag. The counter (8 bytes, little-endian)
// numbers the frame's messages within one page load; it is authenticated together with the
// command name and the payload type as the cipher's additional data, so a sealed body cannot be
// posted again or under another command or payload type.
//
// A large body is sealed in chunks, which the frame's web crypto seals side by side far faster
// than one long message: counter || chunk 0 || chunk 1 || … with each chunk nonce || ciphertext ||
// tag over kIsolationChunkSize bytes of plaintext (the last over the rest). Each chunk's
// additional data adds its index (4 bytes, little-endian) and whether it is the last (1 byte) to
// the message's, so chunks cannot be dropped, reordered or passed off as whole messages.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell {

using IsolationKey = std::array<std::uint8_t, 32>;

constexpr std::size_t kIsolationCounterSize = 8;
constexpr std::size_t kIsolationNonceSize = 12;
constexpr std::size_t kIsolationTagSize = 16;
constexpr std::size_t kIsolationChunkSize = 4u << 20;

// What a sealed message was posted as; authenticated, never encrypted.
struct SealLabel {
  std::string_view command;
  std::string_view payload_type;
};

struct OpenedMessage {
  std::uint64_t counter = 0;
  std::vector<std::uint8_t> plaintext;
};

// Draws a key from the system's secure random source.
Result<IsolationKey> generate_isolation_key();
// Standard padded base64 of `bytes`.
std::string base64_text(std::span<const std::uint8_t> bytes);
// The key as the isolation page takes it: base64 text.
std::string isolation_key_base64(const IsolationKey& key);

// `sealed` as the frame posts it, opened under the label it arrived with.
Result<OpenedMessage> open_sealed_message(const IsolationKey& key, const SealLabel& label,
                                          std::span<const std::uint8_t> sealed);

// The same for a message sealed in chunks. A body sealed in chunks is large, so it is opened where
// it lies: the plaintext is `sealed`'s own buffer, cut to its length.
Result<OpenedMessage> open_sealed_chunks(const IsolationKey& key, const SealLabel& label,
                                         std::vector<std::uint8_t> sealed);

// The inverses, used by tests and benchmarks; `nonces` holds one nonce per chunk.
Result<std::vector<std::uint8_t>> seal_message(const IsolationKey& key, const SealLabel& label,
                                               std::uint64_t counter,
                                               std::span<const std::uint8_t> nonce,
                                               std::span<const std::uint8_t> plaintext);
Result<std::vector<std::uint8_t>> seal_chunks(const IsolationKey& key, const SealLabel& label,
                                              std::uint64_t counter,
                                              std::span<const std::uint8_t> nonces,
                                              std::span<const std::uint8_t> plaintext);

// Fills `out` from the secure random source.
Status secure_random(std::span<std::uint8_t> out);
// A number from the secure random source; there is no weaker fallback.
Result<std::uint64_t> secure_random64();

}  // namespace shell
