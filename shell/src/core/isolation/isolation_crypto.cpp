#include "isolation/isolation_crypto.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace shell {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t read_counter(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = kIsolationCounterSize; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

// counter || length of the command (4 bytes, little-endian) || command || payload type.
std::vector<std::uint8_t> additional_data(std::uint64_t counter, const SealLabel& label) {
  std::vector<std::uint8_t> out;
  out.reserve(kIsolationCounterSize + 4 + label.command.size() + label.payload_type.size());
  put_le(out, counter, kIsolationCounterSize);
  put_le(out, label.command.size(), 4);
  out.insert(out.end(), label.command.begin(), label.command.end());
  out.insert(out.end(), label.payload_type.begin(), label.payload_type.end());
  return out;
}

}  // namespace

Status secure_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      return make_error("secure random source unavailable: " + std::string(std::strerror(code)) +
                        " (os error " + std::to_string(code) + ")");
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::uint64_t> secure_random64() {
  std::array<std::uint8_t, 8> bytes{};
  if (auto status = secure_random(bytes); !status) return status.error();
  std::uint64_t value = 0;
  for (std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

Result<IsolationKey> generate_isolation_key() {
  IsolationKey key{};
  if (auto status = secure_random(key); !status) return status.error();
  return key;
}

std::string isolation_key_base64(const IsolationKey& key) {
  std::string text(4 * ((key.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), key.data(),
                                      static_cast<int>(key.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

Result<OpenedMessage> open_sealed_message(const IsolationKey& key, const SealLabel& label,
                                          std::span<const std::uint8_t> sealed) {
  constexpr std::size_t kHeader = kIsolationCounterSize + kIsolationNonceSize;
  if (sealed.size() < kHeader + kIsolationTagSize) {
    return make_error("isolation message is too short to decrypt");
  }
  const std::uint64_t counter = read_counter(sealed.first(kIsolationCounterSize));
  auto nonce = sealed.subspan(kIsolationCounterSize, kIsolationNonceSize);
  auto tag = sealed.last(kIsolationTagSize);
  auto cipher = sealed.subspan(kHeader, sealed.size() - kHeader - kIsolationTagSize);
  const auto aad = additional_data(counter, label);
  auto ctx = new_context();
  OpenedMessage opened{counter, std::vector<std::uint8_t>(cipher.size())};
  int len = 0;
  int aad_len = 0;
  bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIsolationNonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &aad_len, aad.data(), static_cast<int>(aad.size())) ==
          1 &&
      (cipher.empty() || EVP_DecryptUpdate(ctx.get(), opened.plaintext.data(), &len, cipher.data(),
                                           static_cast<int>(cipher.size())) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kIsolationTagSize,
                          const_cast<std::uint8_t*>(tag.data())) == 1;
  int final_len = 0;
  if (!ok || EVP_DecryptFinal_ex(ctx.get(), opened.plaintext.data() + len, &final_len) != 1) {
    return make_error("isolation message could not be decrypted");
  }
  opened.plaintext.resize(static_cast<std::size_t>(len + final_len));
  return opened;
}

Result<std::vector<std::uint8_t>> seal_message(const IsolationKey& key, const SealLabel& label,
                                               std::uint64_t counter,
                                               std::span<const std::uint8_t> nonce,
                                               std::span<const std::uint8_t> plaintext) {
  if (nonce.size() != kIsolationNonceSize) return make_error("isolation nonce must be 12 bytes");
  constexpr std::size_t kHeader = kIsolationCounterSize + kIsolationNonceSize;
  const auto aad = additional_data(counter, label);
  auto ctx = new_context();
  std::vector<std::uint8_t> out;
  out.reserve(kHeader + plaintext.size() + kIsolationTagSize);
  put_le(out, counter, kIsolationCounterSize);
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.resize(kHeader + plaintext.size() + kIsolationTagSize);
  int len = 0;
  int aad_len = 0;
  int final_len = 0;
  bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIsolationNonceSize, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &aad_len, aad.data(), static_cast<int>(aad.size())) ==
          1 &&
      (plaintext.empty() ||
       EVP_EncryptUpdate(ctx.get(), out.data() + kHeader, &len, plaintext.data(),
                         static_cast<int>(plaintext.size())) == 1) &&
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kHeader + len, &final_len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kIsolationTagSize,
                          out.data() + kHeader + plaintext.size()) == 1;
  if (!ok) return make_error("isolation message could not be encrypted");
  return out;
}

}  // namespace shell
