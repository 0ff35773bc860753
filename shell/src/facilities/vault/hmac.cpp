#include "facilities/vault/hmac.hpp"

#include <sodium.h>

#include "facilities/vault/sodium_ready.hpp"

namespace shell::vault {
namespace {

// libsodium takes no null key pointer, even for a key of zero bytes.
const std::uint8_t* key_bytes(ByteView key) {
  static const std::uint8_t kNoKey = 0;
  return key.empty() ? &kNoKey : key.data();
}

}  // namespace

Sha256Mac hmac_sha256(ByteView key, ByteView message) {
  ensure_sodium();
  crypto_auth_hmacsha256_state state;
  Sha256Mac mac{};
  crypto_auth_hmacsha256_init(&state, key_bytes(key), key.size());
  crypto_auth_hmacsha256_update(&state, message.data(), message.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  sodium_memzero(&state, sizeof state);
  return mac;
}

Sha512Mac hmac_sha512(ByteView key, ByteView message) {
  ensure_sodium();
  crypto_auth_hmacsha512_state state;
  Sha512Mac mac{};
  crypto_auth_hmacsha512_init(&state, key_bytes(key), key.size());
  crypto_auth_hmacsha512_update(&state, message.data(), message.size());
  crypto_auth_hmacsha512_final(&state, mac.data());
  sodium_memzero(&state, sizeof state);
  return mac;
}

SecretBytes hkdf_sha256_32(ByteView input_key, ByteView salt, std::string_view info) {
  ensure_sodium();
  // Extract: an empty salt is an HMAC key of zero bytes, the same as a block of zeros.
  SecretBytes pseudo_random_key(crypto_auth_hmacsha256_BYTES);
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key_bytes(salt), salt.size());
  crypto_auth_hmacsha256_update(&state, input_key.data(), input_key.size());
  crypto_auth_hmacsha256_final(&state, pseudo_random_key.data());
  // Expand, first block only: T(1) = HMAC(PRK, info || 0x01).
  SecretBytes output(crypto_auth_hmacsha256_BYTES);
  const std::uint8_t counter = 1;
  crypto_auth_hmacsha256_init(&state, pseudo_random_key.data(), pseudo_random_key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const std::uint8_t*>(info.data()),
                                info.size());
  crypto_auth_hmacsha256_update(&state, &counter, 1);
  crypto_auth_hmacsha256_final(&state, output.data());
  sodium_memzero(&state, sizeof state);
  return output;
}

}  // namespace shell::vault
