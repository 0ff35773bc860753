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

Result<IsolationKey> generate_isolation_key() {
  IsolationKey key{};
  if (auto status = secure_random(key); !status) return status.error();
  return key;
}

Result<std::vector<std::uint8_t>> open_sealed_message(const IsolationKey& key,
                                                      std::span<const std::uint8_t> sealed) {
  if (sealed.size() < kIsolationNonceSize + kIsolationTagSize) {
    return make_error("isolation message is too short to decrypt");
  }
  auto nonce = sealed.first(kIsolationNonceSize);
  auto tag = sealed.last(kIsolationTagSize);
  auto cipher =
      sealed.subspan(kIsolationNonceSize, sealed.size() - kIsolationNonceSize - kIsolationTagSize);
  auto ctx = new_context();
  std::vector<std::uint8_t> plain(cipher.size());
  int len = 0;
  bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIsolationNonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
      (cipher.empty() || EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipher.data(),
                                           static_cast<int>(cipher.size())) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kIsolationTagSize,
                          const_cast<std::uint8_t*>(tag.data())) == 1;
  int final_len = 0;
  if (!ok || EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &final_len) != 1) {
    return make_error("isolation message could not be decrypted");
  }
  plain.resize(static_cast<std::size_t>(len + final_len));
  return plain;
}

Result<std::vector<std::uint8_t>> seal_message(const IsolationKey& key,
                                               std::span<const std::uint8_t> nonce,
                                               std::span<const std::uint8_t> plaintext) {
  if (nonce.size() != kIsolationNonceSize) return make_error("isolation nonce must be 12 bytes");
  auto ctx = new_context();
  std::vector<std::uint8_t> out(kIsolationNonceSize + plaintext.size() + kIsolationTagSize);
  std::memcpy(out.data(), nonce.data(), nonce.size());
  int len = 0;
  int final_len = 0;
  bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIsolationNonceSize, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
      (plaintext.empty() ||
       EVP_EncryptUpdate(ctx.get(), out.data() + kIsolationNonceSize, &len, plaintext.data(),
                         static_cast<int>(plaintext.size())) == 1) &&
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kIsolationNonceSize + len, &final_len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kIsolationTagSize,
                          out.data() + kIsolationNonceSize + plaintext.size()) == 1;
  if (!ok) return make_error("isolation message could not be encrypted");
  return out;
}

}  // namespace shell
