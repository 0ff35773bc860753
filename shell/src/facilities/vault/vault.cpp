#include "facilities/vault/vault.hpp"

#include "facilities/vault/snapshot_file.hpp"

namespace shell::vault {

Result<Vault> Vault::open(std::filesystem::path path, SecretBytes key) {
  auto stored = read_snapshot(path, key);
  if (!stored) return stored.error();
  return Vault(std::move(path), std::move(key), std::move(*stored).value_or(VaultState{}));
}

Status Vault::load_client(std::string_view name) {
  const ClientId id = client_id(name);
  auto found = stored_.find(id);
  if (found == stored_.end()) return make_error("error loading client data; no data present");
  loaded_.insert_or_assign(id, found->second.copy());
  return {};
}

void Vault::create_client(std::string_view name) {
  loaded_.insert_or_assign(client_id(name), ClientState::created_now());
}

namespace {
Error not_loaded(std::string_view client) {
  return make_error("client is not loaded: " + std::string(client));
}
}  // namespace

const ClientState* Vault::find_loaded(std::string_view client) const {
  auto found = loaded_.find(client_id(client));
  return found == loaded_.end() ? nullptr : &found->second;
}

ClientState* Vault::find_loaded(std::string_view client) {
  auto found = loaded_.find(client_id(client));
  return found == loaded_.end() ? nullptr : &found->second;
}

Result<std::optional<SecretBytes>> Vault::read_record(std::string_view client,
                                                      const std::string& key) const {
  const ClientState* state = find_loaded(client);
  if (state == nullptr) return not_loaded(client);
  auto record = state->records.find(key);
  if (record == state->records.end()) return std::optional<SecretBytes>{};
  return std::optional<SecretBytes>(record->second.value.copy());
}

Status Vault::write_record(std::string_view client, const std::string& key, SecretBytes value) {
  ClientState* state = find_loaded(client);
  if (state == nullptr) return not_loaded(client);
  state->records.insert_or_assign(key, StoreRecord{std::move(value), std::nullopt});
  return {};
}

Status Vault::save(int work_factor) {
  VaultState state;
  for (const auto& [id, client] : stored_) state.emplace(id, client.copy());
  for (const auto& [id, client] : loaded_) state.insert_or_assign(id, client.copy());
  if (Status written = write_snapshot(path_, state, key_, work_factor); !written) return written;
  stored_ = std::move(state);
  return {};
}

}  // namespace shell::vault
