// The vault key: Argon2id over the password and the installation's salt file, which the first
// derivation that finds none creates with 32 random bytes.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

#include "facilities/vault/secret_bytes.hpp"
#include "shell/result.hpp"

namespace shell::vault {

inline constexpr std::size_t kSaltSize = 32;
inline constexpr std::size_t kVaultKeySize = 32;

// Argon2id v0x13, 19,456 KiB, 2 passes, 1 lane, 32 bytes out.
Result<SecretBytes> argon2id_vault_key(ByteView password, ByteView salt);

class SaltFile {
 public:
  explicit SaltFile(std::filesystem::path path) : path_(std::move(path)) {}

  // Reads the salt whole, or creates it when no file is there. Never rewrites an existing one.
  Result<Bytes> read_or_create();

  Result<SecretBytes> derive_key(std::string_view password);

 private:
  Result<Bytes> read(int fd) const;
  Result<Bytes> create() const;

  const std::filesystem::path path_;
  std::mutex mutex_;  // opens of different vaults share the salt: only one may create it
};

}  // namespace shell::vault
