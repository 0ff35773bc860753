#include "facilities/vault/age_file.hpp"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "facilities/vault/age_header.hpp"
#include "facilities/vault/age_stream.hpp"
#include "facilities/vault/base64.hpp"
#include "facilities/vault/sodium_ready.hpp"

namespace shell::vault {
namespace {

constexpr std::string_view kScryptType = "scrypt";
constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";
constexpr std::size_t kScryptSaltSize = 16;
constexpr std::size_t kFileKeySize = 16;
constexpr std::size_t kWrappedKeySize = kFileKeySize + crypto_aead_chacha20poly1305_ietf_ABYTES;
constexpr std::uint64_t kScryptBlockSize = 8;
constexpr std::uint64_t kScryptParallelism = 1;

// The key that wraps the file key: scrypt over the passphrase, salted with the label and the
// stanza's salt.
Result<SecretBytes> wrapping_key(ByteView passphrase, ByteView salt, int work_factor) {
  if (work_factor < 1 || work_factor > 63) {
    return make_error("scrypt work factor " + std::to_string(work_factor) + " is out of range");
  }
  Bytes labelled_salt(kScryptLabel.begin(), kScryptLabel.end());
  labelled_salt.insert(labelled_salt.end(), salt.begin(), salt.end());
  SecretBytes key(crypto_aead_chacha20poly1305_ietf_KEYBYTES);
  if (crypto_pwhash_scryptsalsa208sha256_ll(passphrase.data(), passphrase.size(),
                                            labelled_salt.data(), labelled_salt.size(),
                                            std::uint64_t{1} << work_factor, kScryptBlockSize,
                                            kScryptParallelism, key.data(), key.size()) != 0) {
    const int error = errno;
    return make_error("scrypt failed: " + std::system_category().message(error) + " (os error " +
                      std::to_string(error) + ")");
  }
  return key;
}

// Wraps and unwraps under a nonce of zeros: every wrapping key is used once.
Bytes wrap_file_key(const SecretBytes& key, const SecretBytes& file_key) {
  const std::array<std::uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> nonce{};
  Bytes wrapped(kWrappedKeySize);
  crypto_aead_chacha20poly1305_ietf_encrypt(wrapped.data(), nullptr, file_key.data(),
                                            file_key.size(), nullptr, 0, nullptr, nonce.data(),
                                            key.data());
  return wrapped;
}

std::optional<SecretBytes> unwrap_file_key(const SecretBytes& key, ByteView wrapped) {
  const std::array<std::uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> nonce{};
  SecretBytes file_key(kFileKeySize);
  if (crypto_aead_chacha20poly1305_ietf_decrypt(file_key.data(), nullptr, nullptr, wrapped.data(),
                                                wrapped.size(), nullptr, 0, nonce.data(),
                                                key.data()) != 0) {
    return std::nullopt;
  }
  return file_key;
}

Sha256Mac header_mac(const SecretBytes& file_key, std::string_view mac_input) {
  const SecretBytes mac_key = hkdf_sha256_32(file_key.view(), {}, "header");
  return hmac_sha256(mac_key.view(), bytes_of(mac_input));
}

// A work factor in decimal with no leading zero, 1 to 99; anything else is malformed.
std::optional<int> parse_work_factor(std::string_view text) {
  if (text.empty() || text.size() > 2 || text[0] == '0') return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

struct ScryptStanza {
  Bytes salt;
  int work_factor = 0;
  Bytes wrapped_key;
};

// A passphrase file has exactly one stanza, the scrypt one.
Result<ScryptStanza> scrypt_stanza(const AgeHeader& header, int max_work_factor) {
  for (const auto& stanza : header.stanzas) {
    if (stanza.args[0] == kScryptType && header.stanzas.size() > 1) {
      return make_error("BadAgeFormat");
    }
  }
  const AgeStanza& stanza = header.stanzas.front();
  if (stanza.args[0] != kScryptType) return make_error("UnsupportedAgeRecipient");
  if (stanza.args.size() != 3) return make_error("BadAgeFormat");
  auto salt = decode_base64_unpadded(stanza.args[1]);
  auto work_factor = parse_work_factor(stanza.args[2]);
  if (!salt || salt->size() != kScryptSaltSize || !work_factor ||
      stanza.body.size() != kWrappedKeySize) {
    return make_error("BadAgeFormat");
  }
  if (*work_factor > max_work_factor) {
    return make_error("WorkFactorTooBig { required: " + std::to_string(*work_factor) +
                      ", allowed: " + std::to_string(max_work_factor) + " }");
  }
  return ScryptStanza{std::move(*salt), *work_factor, stanza.body};
}

}  // namespace

Result<Bytes> age_encrypt(ByteView plaintext, ByteView passphrase, int work_factor) {
  ensure_sodium();
  SecretBytes file_key(kFileKeySize);
  randombytes_buf(file_key.data(), file_key.size());
  Bytes salt(kScryptSaltSize);
  randombytes_buf(salt.data(), salt.size());
  auto key = wrapping_key(passphrase, salt, work_factor);
  if (!key) return key.error();

  const AgeStanza stanza{
      {std::string(kScryptType), base64_unpadded(salt), std::to_string(work_factor)},
      wrap_file_key(*key, file_key)};
  const std::string mac_input = age_header_mac_input({stanza});
  const std::string header = age_header_text(mac_input, header_mac(file_key, mac_input));
  Bytes file(header.begin(), header.end());
  const Bytes payload = seal_age_payload(file_key, plaintext);
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

Result<SecretBytes> age_decrypt(ByteView file, ByteView passphrase, int max_work_factor) {
  ensure_sodium();
  auto header = parse_age_header(file);
  if (!header) return header.error();
  auto stanza = scrypt_stanza(*header, max_work_factor);
  if (!stanza) return stanza.error();
  auto key = wrapping_key(passphrase, stanza->salt, stanza->work_factor);
  if (!key) return key.error();
  auto file_key = unwrap_file_key(*key, stanza->wrapped_key);
  if (!file_key) return make_error("BadFileKey");

  const std::string_view mac_input(reinterpret_cast<const char*>(file.data()),
                                   header->mac_input_size);
  if (sodium_memcmp(header_mac(*file_key, mac_input).data(), header->mac.data(),
                    header->mac.size()) != 0) {
    return make_error("BadHeaderMac");
  }
  return open_age_payload(*file_key, file.subspan(header->size));
}

}  // namespace shell::vault
