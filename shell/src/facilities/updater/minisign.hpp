// minisign public keys and signatures, and checking a file against them.
//
// A public key is base64("Ed" || key id (8 bytes) || Ed25519 key (32 bytes)), the line minisign
// prints, usually below an "untrusted comment:" line in a key file. A signature file holds four
// lines: an untrusted comment, base64(algorithm || key id || signature (64 bytes)), "trusted
// comment: " with its text, and base64(global signature), the latter signing the signature
// bytes followed by the trusted comment's text. The algorithm "ED" signs the BLAKE2b-512 hash of
// the file, the legacy "Ed" the file itself.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key line as minisign prints it.
Result<MinisignPublicKey> parse_public_key_line(std::string_view line);
// The text of a minisign public-key file.
Result<MinisignPublicKey> parse_public_key_file(std::string_view text);
// The text of a minisign signature file.
Result<MinisignSignature> parse_signature_file(std::string_view text);

// Checks `data` against `signature`: the key id must be the key's, then both the signature of
// the data and the global signature over the trusted comment must verify.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::span<const std::uint8_t> data);

// The key id as minisign shows it: 16 upper-case hex digits, last byte first.
std::string key_id_text(const KeyId& id);

}  // namespace shell::updater
