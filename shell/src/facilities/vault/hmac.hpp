// HMAC-SHA-256, HKDF-SHA-256 (RFC 5869) and HMAC-SHA-512, over libsodium's HMAC with keys of any
// length.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "facilities/vault/secret_bytes.hpp"

namespace shell::vault {

using Sha256Mac = std::array<std::uint8_t, 32>;
using Sha512Mac = std::array<std::uint8_t, 64>;

Sha256Mac hmac_sha256(ByteView key, ByteView message);
Sha512Mac hmac_sha512(ByteView key, ByteView message);

// 32 bytes of output keying material: one HMAC block, all that the age format asks for.
SecretBytes hkdf_sha256_32(ByteView input_key, ByteView salt, std::string_view info);

}  // namespace shell::vault
