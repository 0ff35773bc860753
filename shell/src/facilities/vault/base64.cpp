#include "facilities/vault/base64.hpp"

#include <sodium.h>

#include "facilities/vault/sodium_ready.hpp"

namespace shell::vault {

namespace {
constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
}

std::string base64_unpadded(ByteView bytes) {
  ensure_sodium();
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::optional<Bytes> decode_base64_unpadded(std::string_view text) {
  ensure_sodium();
  Bytes bytes(text.size() * 3 / 4 + 1);
  std::size_t length = 0;
  const char* end = nullptr;
  // libsodium rejects non-zero trailing bits but stops quietly at the first foreign character
  // (a "=" among them), so the whole text must have been consumed.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, kVariant) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace shell::vault
