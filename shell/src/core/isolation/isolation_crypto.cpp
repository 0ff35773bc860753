#include "isolation/isolation_crypto.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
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

// A chunk's additional data: the message's, then the chunk's index and whether it is the last.
std::vector<std::uint8_t> chunk_data(std::uint64_t counter, const SealLabel& label,
                                     std::size_t index, bool last) {
  std::vector<std::uint8_t> out = additional_data(counter, label);
  put_le(out, index, 4);
  out.push_back(last ? 1 : 0);
  return out;
}

// Opens one GCM body into `out` (as long as `cipher`); the context keeps the key between calls.
bool open_gcm(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> nonce,
              const std::vector<std::uint8_t>& aad, std::span<const std::uint8_t> cipher,
              std::span<const std::uint8_t> tag, std::uint8_t* out) {
  int len = 0;
  int aad_len = 0;
  int final_len = 0;
  return EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
         EVP_DecryptUpdate(ctx, nullptr, &aad_len, aad.data(), static_cast<int>(aad.size())) == 1 &&
         (cipher.empty() ||
          EVP_DecryptUpdate(ctx, out, &len, cipher.data(), static_cast<int>(cipher.size())) == 1) &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kIsolationTagSize,
                             const_cast<std::uint8_t*>(tag.data())) == 1 &&
         EVP_DecryptFinal_ex(ctx, out + len, &final_len) == 1;
}

CipherContext keyed_context(const IsolationKey& key, bool encrypt) {
  auto ctx = new_context();
  auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  bool ok =
      ctx && init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIsolationNonceSize, nullptr) == 1 &&
      init(ctx.get(), nullptr, nullptr, key.data(), nullptr) == 1;
  return ok ? std::move(ctx) : CipherContext(nullptr, &EVP_CIPHER_CTX_free);
}

// Where each chunk of a sealed message lies: offset of its nonce and length of its ciphertext.
struct ChunkPlace {
  std::size_t offset;
  std::size_t cipher_size;
};

std::optional<std::vector<ChunkPlace>> chunk_places(std::size_t sealed_size) {
  constexpr std::size_t kOverhead = kIsolationNonceSize + kIsolationTagSize;
  std::vector<ChunkPlace> places;
  std::size_t offset = kIsolationCounterSize;
  while (sealed_size - offset > kIsolationChunkSize + kOverhead) {
    places.push_back({offset, kIsolationChunkSize});
    offset += kIsolationChunkSize + kOverhead;
  }
  if (sealed_size - offset < kOverhead) return std::nullopt;
  places.push_back({offset, sealed_size - offset - kOverhead});
  return places;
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

std::string base64_text(std::span<const std::uint8_t> bytes) {
  // EVP_EncodeBlock ends its output with a NUL, cut off after.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

std::string isolation_key_base64(const IsolationKey& key) { return base64_text(key); }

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

namespace shell {

Result<OpenedMessage> open_sealed_chunks(const IsolationKey& key, const SealLabel& label,
                                         std::vector<std::uint8_t> sealed) {
  if (sealed.size() < kIsolationCounterSize + kIsolationNonceSize + kIsolationTagSize) {
    return make_error("isolation message is too short to decrypt");
  }
  const auto places = chunk_places(sealed.size());
  if (!places) return make_error("isolation message is too short to decrypt");
  const std::uint64_t counter = read_counter(std::span(sealed).first(kIsolationCounterSize));
  auto ctx = keyed_context(key, false);
  bool ok = ctx != nullptr;
  // Each chunk is decrypted over its own ciphertext (GCM allows exactly that overlap), then moved
  // down over the nonces and tags before it; a chunk never reaches past its own ciphertext.
  std::size_t written = 0;
  for (std::size_t i = 0; ok && i < places->size(); ++i) {
    const auto& place = (*places)[i];
    std::uint8_t* cipher = sealed.data() + place.offset + kIsolationNonceSize;
    std::span<const std::uint8_t> nonce(sealed.data() + place.offset, kIsolationNonceSize);
    std::span<const std::uint8_t> tag(cipher + place.cipher_size, kIsolationTagSize);
    ok = open_gcm(ctx.get(), nonce, chunk_data(counter, label, i, i + 1 == places->size()),
                  {cipher, place.cipher_size}, tag, cipher);
    if (ok) std::memmove(sealed.data() + written, cipher, place.cipher_size);
    written += place.cipher_size;
  }
  if (!ok) return make_error("isolation message could not be decrypted");
  sealed.resize(written);
  return OpenedMessage{counter, std::move(sealed)};
}

Result<std::vector<std::uint8_t>> seal_chunks(const IsolationKey& key, const SealLabel& label,
                                              std::uint64_t counter,
                                              std::span<const std::uint8_t> nonces,
                                              std::span<const std::uint8_t> plaintext) {
  const std::size_t count =
      std::max<std::size_t>(1, (plaintext.size() + kIsolationChunkSize - 1) / kIsolationChunkSize);
  if (nonces.size() != count * kIsolationNonceSize) {
    return make_error("isolation nonces must be 12 bytes for each chunk");
  }
  std::vector<std::uint8_t> out;
  put_le(out, counter, kIsolationCounterSize);
  auto ctx = keyed_context(key, true);
  bool ok = ctx != nullptr;
  for (std::size_t i = 0; ok && i < count; ++i) {
    auto part = plaintext.subspan(
        i * kIsolationChunkSize,
        std::min(kIsolationChunkSize, plaintext.size() - i * kIsolationChunkSize));
    auto nonce = nonces.subspan(i * kIsolationNonceSize, kIsolationNonceSize);
    const auto aad = chunk_data(counter, label, i, i + 1 == count);
    const std::size_t at = out.size();
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.resize(at + kIsolationNonceSize + part.size() + kIsolationTagSize);
    std::uint8_t* cipher = out.data() + at + kIsolationNonceSize;
    int len = 0;
    int aad_len = 0;
    int final_len = 0;
    ok = EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce.data()) == 1 &&
         EVP_EncryptUpdate(ctx.get(), nullptr, &aad_len, aad.data(),
                           static_cast<int>(aad.size())) == 1 &&
         (part.empty() || EVP_EncryptUpdate(ctx.get(), cipher, &len, part.data(),
                                            static_cast<int>(part.size())) == 1) &&
         EVP_EncryptFinal_ex(ctx.get(), cipher + len, &final_len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kIsolationTagSize,
                             cipher + part.size()) == 1;
  }
  if (!ok) return make_error("isolation message could not be encrypted");
  return out;
}

}  // namespace shell
