#include "facilities/vault/age_stream.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "facilities/vault/hmac.hpp"
#include "facilities/vault/sodium_ready.hpp"

namespace shell::vault {
namespace {

using ChunkNonce = std::array<std::uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES>;
constexpr std::size_t kTagSize = crypto_aead_chacha20poly1305_ietf_ABYTES;
constexpr std::size_t kSealedChunkSize = kAgeChunkSize + kTagSize;

ChunkNonce chunk_nonce(std::uint64_t index, bool last) {
  ChunkNonce nonce{};
  // Bytes 0..10 hold the index big-endian; the high three bytes stay zero.
  for (int i = 10; i >= 3; --i, index >>= 8) nonce[static_cast<std::size_t>(i)] = index & 0xff;
  nonce[11] = last ? 1 : 0;
  return nonce;
}

SecretBytes payload_key(const SecretBytes& file_key, ByteView nonce) {
  return hkdf_sha256_32(file_key.view(), nonce, "payload");
}

bool open_chunk(const SecretBytes& key, ByteView sealed, std::uint64_t index, bool last,
                SecretBytes& plaintext) {
  const std::size_t at = plaintext.size();
  plaintext.resize(at + sealed.size() - kTagSize);
  const ChunkNonce nonce = chunk_nonce(index, last);
  unsigned long long length = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plaintext.data() + at, &length, nullptr,
                                                sealed.data(), sealed.size(), nullptr, 0,
                                                nonce.data(), key.data()) != 0) {
    plaintext.resize(at);
    return false;
  }
  return true;
}

}  // namespace

Bytes seal_age_payload(const SecretBytes& file_key, ByteView plaintext) {
  ensure_sodium();
  Bytes payload(kAgePayloadNonceSize);
  randombytes_buf(payload.data(), payload.size());
  const SecretBytes key = payload_key(file_key, payload);
  // An empty plaintext is one empty last chunk; otherwise the last chunk is never empty.
  std::size_t offset = 0;
  std::uint64_t index = 0;
  do {
    const std::size_t size = std::min(kAgeChunkSize, plaintext.size() - offset);
    const bool last = offset + size == plaintext.size();
    const ChunkNonce nonce = chunk_nonce(index, last);
    const std::size_t at = payload.size();
    payload.resize(at + size + kTagSize);
    crypto_aead_chacha20poly1305_ietf_encrypt(payload.data() + at, nullptr,
                                              plaintext.data() + offset, size, nullptr, 0, nullptr,
                                              nonce.data(), key.data());
    offset += size;
    ++index;
  } while (offset < plaintext.size());
  return payload;
}

Result<SecretBytes> open_age_payload(const SecretBytes& file_key, ByteView payload) {
  ensure_sodium();
  if (payload.size() < kAgePayloadNonceSize) return make_error("BufferBadLength");
  const SecretBytes key = payload_key(file_key, payload.first(kAgePayloadNonceSize));
  ByteView rest = payload.subspan(kAgePayloadNonceSize);
  SecretBytes plaintext;
  for (std::uint64_t index = 0;; ++index) {
    if (rest.size() < kTagSize) return make_error("BufferBadLength");
    if (rest.size() > kSealedChunkSize) {
      if (!open_chunk(key, rest.first(kSealedChunkSize), index, false, plaintext)) {
        return make_error("BadChunk");
      }
      rest = rest.subspan(kSealedChunkSize);
      continue;
    }
    // What is left must be the last chunk, empty only when it is the only one. A stream cut
    // right after a full chunk fails here too: that chunk was not sealed as the last.
    if (!open_chunk(key, rest, index, true, plaintext) || (rest.size() == kTagSize && index > 0)) {
      return make_error("BadChunk");
    }
    return plaintext;
  }
}

}  // namespace shell::vault
