// The content of a snapshot: clients, each with its key-value store, and the state's byte layout
// (little-endian; counts and lengths in 64 bits; optional items behind a presence byte).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "facilities/vault/secret_bytes.hpp"
#include "shell/result.hpp"

namespace shell::vault {

using ClientId = std::array<std::uint8_t, 24>;

// The first 24 bytes of HMAC-SHA-512 with the name as both key and message.
ClientId client_id(std::string_view name);

// Seconds and nanoseconds: since 1970-01-01 UTC for a time, or a length of time.
struct Instant {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  static Instant now();
};

struct StoreRecord {
  SecretBytes value;
  std::optional<Instant> expiry;

  StoreRecord copy() const { return StoreRecord{value.copy(), expiry}; }
};

struct ClientState {
  std::map<std::string, StoreRecord> records;  // by the record key's bytes
  std::optional<Instant> scan_interval;
  Instant created;
  std::optional<Instant> last_scan;

  static ClientState created_now();
  ClientState copy() const;
};

using VaultState = std::map<ClientId, ClientState>;

SecretBytes serialize_vault_state(const VaultState& state);

// Fails with a description of what could not be read.
Result<VaultState> parse_vault_state(ByteView bytes);

}  // namespace shell::vault
