// One opened vault: the state read from its snapshot, the clients loaded or created since, and
// the key its saves encrypt to. Not thread-safe: the facility runs one operation at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "facilities/vault/secret_bytes.hpp"
#include "facilities/vault/vault_state.hpp"
#include "shell/result.hpp"

namespace shell::vault {

class Vault {
 public:
  // Reads the snapshot at `path` when a file is there; else starts empty.
  static Result<Vault> open(std::filesystem::path path, SecretBytes key);

  // Takes the stored state of client `name` as its current state.
  Status load_client(std::string_view name);
  // A new client with an empty store; saving replaces any stored state of the same id.
  void create_client(std::string_view name);

  // Nothing when the client's store has no such record.
  Result<std::optional<SecretBytes>> read_record(std::string_view client,
                                                 const std::string& key) const;
  Status write_record(std::string_view client, const std::string& key, SecretBytes value);

  // Every loaded client's current state, and the stored state of the others.
  Status save(int work_factor);

 private:
  Vault(std::filesystem::path path, SecretBytes key, VaultState stored)
      : path_(std::move(path)), key_(std::move(key)), stored_(std::move(stored)) {}

  // Nothing unless the client was loaded or created.
  const ClientState* find_loaded(std::string_view client) const;
  ClientState* find_loaded(std::string_view client);

  std::filesystem::path path_;
  SecretBytes key_;
  VaultState stored_;  // as in the snapshot, or as last saved
  VaultState loaded_;  // loaded or created clients, with their changes
};

}  // namespace shell::vault
