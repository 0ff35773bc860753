#include "facilities/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "facilities/updater/base64_text.hpp"

namespace shell::updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;

Error key_error(std::string_view why) {
  return make_error("invalid minisign public key: " + std::string(why));
}

Error signature_error(std::string_view why) {
  return make_error("invalid minisign signature: " + std::string(why));
}

// Lines without their "\r\n" or "\n"; trailing empty lines dropped.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, const std::string& from, std::size_t at) {
  std::memcpy(out.data(), from.data() + at, N);
}

}  // namespace

Result<MinisignPublicKey> parse_public_key_line(std::string_view line) {
  auto bytes = decode_base64(line, false);
  if (!bytes) return key_error("the key is not base64");
  if (bytes->size() != kKeyLineBytes) return key_error("the key has the wrong length");
  if (bytes->compare(0, 2, "Ed") != 0) return key_error("unsupported key algorithm");
  MinisignPublicKey key;
  copy_bytes(key.key_id, *bytes, 2);
  copy_bytes(key.key, *bytes, 10);
  return key;
}

Result<MinisignPublicKey> parse_public_key_file(std::string_view text) {
  auto lines = text_lines(text);
  if (lines.empty() || !lines[0].starts_with(kUntrustedPrefix)) {
    return key_error("the first line is not an untrusted comment");
  }
  if (lines.size() != 2) return key_error("expected a comment line and a key line");
  return parse_public_key_line(lines[1]);
}

Result<MinisignSignature> parse_signature_file(std::string_view text) {
  auto lines = text_lines(text);
  if (lines.size() != 4) return signature_error("expected four lines");
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return signature_error("the first line is not an untrusted comment");
  }
  auto bytes = decode_base64(lines[1], false);
  if (!bytes || bytes->size() != kSignatureLineBytes) {
    return signature_error("the signature line is not base64 of 74 bytes");
  }
  MinisignSignature signature;
  if (bytes->compare(0, 2, "ED") == 0) {
    signature.prehashed = true;
  } else if (bytes->compare(0, 2, "Ed") == 0) {
    signature.prehashed = false;
  } else {
    return signature_error("unsupported signature algorithm");
  }
  copy_bytes(signature.key_id, *bytes, 2);
  copy_bytes(signature.signature, *bytes, 10);
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return signature_error("the third line is not a trusted comment");
  }
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(lines[3], false);
  if (!global || global->size() != signature.global_signature.size()) {
    return signature_error("the global signature is not base64 of 64 bytes");
  }
  copy_bytes(signature.global_signature, *global, 0);
  return signature;
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::span<const std::uint8_t> data) {
  if (sodium_init() < 0) return make_error("libsodium could not be initialised");
  if (signature.key_id != key.key_id) {
    return make_error("the signature was made by another key (key id " +
                      key_id_text(signature.key_id) + ", expected " + key_id_text(key.key_id) +
                      ")");
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  std::span<const std::uint8_t> message = data;
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    message = hash;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0) {
    return make_error("the signature does not match the file");
  }
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return make_error("the signature's trusted comment does not verify");
  }
  return {};
}

std::string key_id_text(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    text += kHex[*byte >> 4];
    text += kHex[*byte & 0x0f];
  }
  return text;
}

}  // namespace shell::updater
