// Hash sources of the content security policy, computed by the packer at build time.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>

#include "shell/assets.hpp"

namespace shell {

std::string csp_hash_source(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(bytes.data(), bytes.size(), digest.data());
  // Base64 of 32 bytes is 44 characters; EVP_EncodeBlock adds the terminating NUL.
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> base64{};
  const int length = EVP_EncodeBlock(base64.data(), digest.data(), SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data()), length) + "'";
}

std::string csp_hash_source(std::string_view text) {
  return csp_hash_source(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace shell
