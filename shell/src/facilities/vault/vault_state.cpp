#include "facilities/vault/vault_state.hpp"

#include <algorithm>

#include "facilities/vault/hmac.hpp"

namespace shell::vault {

ClientId client_id(std::string_view name) {
  const Sha512Mac mac = hmac_sha512(bytes_of(name), bytes_of(name));
  ClientId id{};
  std::copy_n(mac.begin(), id.size(), id.begin());
  return id;
}

Instant Instant::now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  return Instant{static_cast<std::uint64_t>(seconds.count()),
                 static_cast<std::uint32_t>(nanoseconds.count())};
}

ClientState ClientState::created_now() {
  ClientState state;
  state.created = Instant::now();
  return state;
}

ClientState ClientState::copy() const {
  ClientState state;
  for (const auto& [key, record] : records) state.records.emplace(key, record.copy());
  state.scan_interval = scan_interval;
  state.created = created;
  state.last_scan = last_scan;
  return state;
}

namespace {

class StateWriter {
 public:
  void u8(std::uint8_t value) { out_.append(value); }
  void u32(std::uint32_t value) { little_endian(value, 4); }
  void u64(std::uint64_t value) { little_endian(value, 8); }
  void bytes(ByteView bytes) {
    u64(bytes.size());
    out_.append(bytes);
  }
  void raw(ByteView bytes) { out_.append(bytes); }
  void instant(const Instant& value) {
    u64(value.seconds);
    u32(value.nanoseconds);
  }
  void optional_instant(const std::optional<Instant>& value) {
    u8(value ? 1 : 0);
    if (value) instant(*value);
  }
  SecretBytes take() { return std::move(out_); }

 private:
  void little_endian(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i, value >>= 8) out_.append(static_cast<std::uint8_t>(value));
  }

  SecretBytes out_;
};

class StateReader {
 public:
  explicit StateReader(ByteView bytes) : bytes_(bytes) {}

  Result<std::uint8_t> u8() {
    if (left() < 1) return ends_early();
    return bytes_[position_++];
  }
  Result<std::uint64_t> u32() { return little_endian(4); }
  Result<std::uint64_t> u64() { return little_endian(8); }
  Result<ByteView> bytes() {
    auto length = u64();
    if (!length) return length.error();
    return raw(*length);
  }
  Result<ByteView> raw(std::uint64_t length) {
    if (length > left()) return ends_early();
    ByteView view = bytes_.subspan(position_, length);
    position_ += length;
    return view;
  }
  Result<Instant> instant() {
    auto seconds = u64();
    if (!seconds) return seconds.error();
    auto nanoseconds = u32();
    if (!nanoseconds) return nanoseconds.error();
    return Instant{*seconds, static_cast<std::uint32_t>(*nanoseconds)};
  }
  Result<std::optional<Instant>> optional_instant() {
    auto present = u8();
    if (!present) return present.error();
    if (*present == 0) return std::optional<Instant>{};
    if (*present != 1) return make_error("invalid presence byte " + std::to_string(*present));
    auto value = instant();
    if (!value) return value.error();
    return std::optional<Instant>(*value);
  }
  std::size_t left() const { return bytes_.size() - position_; }

 private:
  static Error ends_early() { return make_error("the vault state ends early"); }

  Result<std::uint64_t> little_endian(int size) {
    if (left() < static_cast<std::size_t>(size)) return ends_early();
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value |= std::uint64_t{bytes_[position_++]} << (8 * i);
    return value;
  }

  ByteView bytes_;
  std::size_t position_ = 0;
};

void write_client(StateWriter& out, const ClientId& id, const ClientState& client) {
  out.raw(id);
  out.u64(0);  // vault keys: this program keeps no secrets in vaults
  out.u64(0);  // vaults
  out.u64(client.records.size());
  for (const auto& [key, record] : client.records) {
    out.bytes(bytes_of(key));
    out.bytes(record.value.view());
    out.optional_instant(record.expiry);
  }
  out.optional_instant(client.scan_interval);
  out.instant(client.created);
  out.optional_instant(client.last_scan);
}

Result<StoreRecord> read_record_value(StateReader& in) {
  auto value = in.bytes();
  if (!value) return value.error();
  auto expiry = in.optional_instant();
  if (!expiry) return expiry.error();
  return StoreRecord{SecretBytes(*value), *expiry};
}

Status read_records(StateReader& in, ClientState& client) {
  auto count = in.u64();
  if (!count) return count.error();
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto key = in.bytes();
    if (!key) return key.error();
    auto record = read_record_value(in);
    if (!record) return record.error();
    std::string name(key->begin(), key->end());
    if (!client.records.emplace(std::move(name), std::move(*record)).second) {
      return make_error("a store holds the same record key twice");
    }
  }
  return {};
}

Result<ClientState> read_client(StateReader& in) {
  for (const char* part : {"vault keys", "vaults"}) {
    auto count = in.u64();
    if (!count) return count.error();
    // Their layout is this program's own, and it never writes any.
    if (*count != 0) return make_error(std::string("a client holds ") + part);
  }
  ClientState client;
  if (Status records = read_records(in, client); !records) return records.error();
  auto scan_interval = in.optional_instant();
  if (!scan_interval) return scan_interval.error();
  auto created = in.instant();
  if (!created) return created.error();
  auto last_scan = in.optional_instant();
  if (!last_scan) return last_scan.error();
  client.scan_interval = *scan_interval;
  client.created = *created;
  client.last_scan = *last_scan;
  return client;
}

}  // namespace

SecretBytes serialize_vault_state(const VaultState& state) {
  StateWriter out;
  out.u64(state.size());
  for (const auto& [id, client] : state) write_client(out, id, client);
  return out.take();
}

Result<VaultState> parse_vault_state(ByteView bytes) {
  StateReader in(bytes);
  auto count = in.u64();
  if (!count) return count.error();
  VaultState state;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto id_bytes = in.raw(ClientId{}.size());
    if (!id_bytes) return id_bytes.error();
    ClientId id{};
    std::copy(id_bytes->begin(), id_bytes->end(), id.begin());
    auto client = read_client(in);
    if (!client) return client.error();
    if (!state.emplace(id, std::move(*client)).second) {
      return make_error("the vault state holds the same client twice");
    }
  }
  if (in.left() != 0) return make_error("bytes follow the vault state");
  return state;
}

}  // namespace shell::vault
