#include "facilities/vault/key_derivation.hpp"

#include <argon2.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/posix/fd.hpp"
#include "facilities/fs/os_error.hpp"
#include "facilities/vault/sodium_ready.hpp"

namespace shell::vault {
namespace {

using fs_detail::step_error;
using posix::Fd;

constexpr std::uint32_t kArgonPasses = 2;
constexpr std::uint32_t kArgonMemoryKiB = 19456;
constexpr std::uint32_t kArgonLanes = 1;

}  // namespace

Result<SecretBytes> argon2id_vault_key(ByteView password, ByteView salt) {
  SecretBytes key(kVaultKeySize);
  const int result =
      argon2id_hash_raw(kArgonPasses, kArgonMemoryKiB, kArgonLanes, password.data(),
                        password.size(), salt.data(), salt.size(), key.data(), key.size());
  if (result != ARGON2_OK) {
    return make_error(std::string("failed to derive the vault key: ") +
                      argon2_error_message(result));
  }
  return key;
}

Result<Bytes> SaltFile::read_or_create() {
  std::lock_guard lock(mutex_);
  Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd) return read(fd.get());
  if (errno != ENOENT) return step_error("failed to read salt file", path_, errno);
  return create();
}

Result<Bytes> SaltFile::read(int fd) const {
  Bytes salt;
  std::uint8_t buffer[256];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return step_error("failed to read salt file", path_, errno);
    if (n == 0) break;
    salt.insert(salt.end(), buffer, buffer + n);
    if (salt.size() > kSaltSize) break;  // too long already; no need to read on
  }
  if (salt.size() != kSaltSize) {
    return make_error("salt file " + path_.string() + " must hold exactly 32 bytes");
  }
  return salt;
}

Result<Bytes> SaltFile::create() const {
  std::error_code ignored;
  // Its folder is the program's data folder, which may not exist before the first save.
  std::filesystem::create_directories(path_.parent_path(), ignored);
  // Owner-only: with the password built into the program, the salt is what keeps the key.
  Fd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == EEXIST) {  // made by another process just now: use that one
      Fd existing(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
      if (existing) return read(existing.get());
    }
    return step_error("failed to create salt file", path_, errno);
  }
  ensure_sodium();
  Bytes salt(kSaltSize);
  randombytes_buf(salt.data(), salt.size());
  std::size_t written = 0;
  while (written < salt.size()) {
    const ssize_t n = ::write(fd.get(), salt.data() + written, salt.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return step_error("failed to write salt file", path_, errno);
    written += static_cast<std::size_t>(n);
  }
  if (int error = fd.close_reporting(); error != 0) {
    return step_error("failed to write salt file", path_, error);
  }
  return salt;
}

Result<SecretBytes> SaltFile::derive_key(std::string_view password) {
  auto salt = read_or_create();
  if (!salt) return salt.error();
  return argon2id_vault_key(bytes_of(password), *salt);
}

}  // namespace shell::vault
