// The payload of an age v1 file: a 16-byte nonce, then the plaintext in chunks of 64 KiB, each
// sealed with ChaCha20-Poly1305 under a key derived from the file key and the nonce. A chunk's
// nonce is its 11-byte big-endian index and a byte that marks the last chunk.
#pragma once

#include "facilities/vault/secret_bytes.hpp"
#include "shell/result.hpp"

namespace shell::vault {

inline constexpr std::size_t kAgePayloadNonceSize = 16;
inline constexpr std::size_t kAgeChunkSize = 64 * 1024;

Bytes seal_age_payload(const SecretBytes& file_key, ByteView plaintext);

// Fails with the age failure kind "BadChunk" or "BufferBadLength".
Result<SecretBytes> open_age_payload(const SecretBytes& file_key, ByteView payload);

}  // namespace shell::vault
