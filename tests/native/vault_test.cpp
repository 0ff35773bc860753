// The encrypted vault against real files: its age layer both ways with Debian's `age`, the LZ4
// decoding rule, the snapshot read by the test's own parse (liblz4's decoder, the layout by hand)
// and written by the test for the vault to open, every failure text, and the operations' order.
//
// Saves run at a low scrypt work factor unless a test checks the written one; the suite derives
// its own vault key once and reuses it.
#include "shell/facilities/vault.hpp"

#include <argon2.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "facilities/vault/age_file.hpp"
#include "facilities/vault/lz4_block.hpp"
#include "facilities/vault/snapshot_file.hpp"
#include "facilities/vault/vault.hpp"
#include "support/age_tool.hpp"
#include "support/fake_context.hpp"

namespace {

namespace fs = std::filesystem;
using shell::Bytes;
using shell::Facility;
using shell::Json;
using shell::Reply;
using shell::Result;
using shell::testing::FakeContext;
using shell::testing::TempDir;
using shell::vault::SecretBytes;

// Scrypt work factor for saves, given as age gives it, the log2 of the cost. At 10 each save stays
// quick. The first test writes at 19 and one stored snapshot carries 23.
constexpr int kTestWorkFactor = 10;
// Every open uses this password unless a failure case sets its own. The work-factor-23 snapshot
// has a separate one.
constexpr char kPassword[] = "Twenty-two characters";
// The client name and record key are shared by all tests. The name is also the HMAC key and
// message in client_id_by_hand.
constexpr char kClient[] = "tolva-helper";
constexpr char kRecord[] = "tolva-api-key";

// One permission key per facility operation, handed to grant_all. Each is the operation name
// prefixed with "vault:", the same form post builds for the invocation.
const std::vector<std::string> kVaultKeys = {"vault:initialize",        "vault:load-client",
                                             "vault:create-client",     "vault:get-store-record",
                                             "vault:save-store-record", "vault:save"};

// Reads the whole file. A missing file gives an empty vector rather than an error, so a comparison
// against it simply fails.
Bytes read_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, so a salt or snapshot can be planted where nothing exists yet.
// Any existing file is truncated.
void write_bytes(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes bytes_of(const SecretBytes& secret) {
  return Bytes(secret.data(), secret.data() + secret.size());
}

// Each character becomes its 0–255 byte value in a JSON array, the form in which records are
// compared. For example, "abc" gives [97, 98, 99] and "" gives [].
Json byte_array(std::string_view text) {
  Json array = Json::array();
  for (unsigned char c : text) array.push_back(c);
  return array;
}

// True only for an array whose every item is an unsigned number of at most 255. [1, 256] is false,
// so call keeps that value as an argument. An empty array counts as bytes.
bool is_byte_array(const Json& value) {
  if (!value.is_array()) return false;
  for (const Json& item : value) {
    if (!item.is_number_unsigned() || item.get<unsigned>() > 255) return false;
  }
  return true;
}

// A record comes back as raw bytes; the cases compare it as a byte array.
Json as_json(const Reply& reply) {
  // A Bytes reply becomes a JSON byte array. Any other reply is returned as the JSON it already
  // is.
  if (const Bytes* bytes = std::get_if<Bytes>(&reply)) return Json(*bytes);
  return std::get<Json>(reply);
}

// Deterministic bytes of any length without long runs. At i=1 it gives 7919>>5 = 247. At i=2 it
// gives 15838>>5 = 494, which the cast to a byte keeps as 238.
Bytes pattern_bytes(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7919) >> 5);
  return bytes;
}

// The fixed salt 0, 1, …, 31, or 31, …, 0 when reversed. The AnotherSalt case uses the reversed
// one to derive a different key.
Bytes salt_bytes(bool reversed = false) {
  Bytes salt(32);
  for (std::size_t i = 0; i < salt.size(); ++i)
    salt[i] = static_cast<std::uint8_t>(reversed ? 31 - i : i);
  return salt;
}

// The vault key as the test computes it: libargon2 called directly.
SecretBytes test_vault_key(const Bytes& salt, std::string_view password = kPassword) {
  SecretBytes key(32);
  // Arguments follow libargon2's order: 2 passes, 19456 KiB of memory and one lane, then the
  // password, the salt and the 32-byte output. A failed derivation is recorded without stopping
  // the test.
  EXPECT_EQ(argon2id_hash_raw(2, 19456, 1, password.data(), password.size(), salt.data(),
                              salt.size(), key.data(), key.size()),
            ARGON2_OK);
  return key;
}

// Returns only the permission bits, such as 0600. If stat fails, the zeroed struct yields 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// --- the test's own reading and writing of the vault state ---

struct HandRecord {
  std::string key;
  Bytes value;
};

// created_seconds holds whole seconds only. The nanosecond part is range-checked when read and
// written as zero.
struct HandClient {
  Bytes id;
  std::vector<HandRecord> records;
  std::uint64_t created_seconds = 0;
};

// A sequential reader over a vector it only references, so that vector must outlive it. Numbers
// are little-endian, least significant byte first.
class LittleEndian {
 public:
  explicit LittleEndian(const Bytes& bytes) : bytes_(bytes) {}
  // Assembles `size` bytes into one value. For example, the bytes 0x01 0x02 read with number(2)
  // give 0x0201 = 513.
  std::uint64_t number(int size) {
    need(static_cast<std::size_t>(size));
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value |= std::uint64_t{bytes_[at_++]} << (8 * i);
    return value;
  }
  Bytes raw(std::size_t size) {
    need(size);
    Bytes out(bytes_.begin() + static_cast<long>(at_),
              bytes_.begin() + static_cast<long>(at_ + size));
    at_ += size;
    return out;
  }
  // A length-prefixed field: an 8-byte count, then that many bytes.
  Bytes counted() { return raw(number(8)); }
  bool done() const { return at_ == bytes_.size(); }

 private:
  void need(std::size_t size) const {
    // at_ never passes the vector's size, so the subtraction cannot wrap. Any read past the end
    // throws "state ends early".
    if (bytes_.size() - at_ < size) throw std::runtime_error("state ends early");
  }
  const Bytes& bytes_;
  std::size_t at_ = 0;
};

// Every field of the layout, checked to be as this program writes it.
std::vector<HandClient> parse_state_by_hand(const Bytes& state) {
  LittleEndian in(state);
  std::vector<HandClient> clients(in.number(8));
  for (auto& client : clients) {
    client.id = in.raw(24);
    // Fields are read in the order they are written: the client count, then for each client a
    // 24-byte id, two counts that must be zero, the record count, and each record as key, value
    // and a zero byte. Then come a zero byte, 8-byte seconds, 4-byte nanoseconds and a final zero
    // byte.
    EXPECT_EQ(in.number(8), 0u) << "vault keys";
    EXPECT_EQ(in.number(8), 0u) << "vaults";
    client.records.resize(in.number(8));
    for (auto& record : client.records) {
      record.key = text_of(in.counted());
      record.value = in.counted();
      EXPECT_EQ(in.number(1), 0u) << "expiry";
    }
    EXPECT_EQ(in.number(1), 0u) << "scan interval";
    client.created_seconds = in.number(8);
    EXPECT_LT(in.number(4), 1000000000u) << "nanoseconds";
    EXPECT_EQ(in.number(1), 0u) << "last scan";
  }
  // Every byte must be consumed, so trailing data fails this check.
  EXPECT_TRUE(in.done());
  return clients;
}

// The inverse of parse_state_by_hand. Each zero-only field is written as zero, as are the
// nanoseconds, so its output parses back to the same clients.
Bytes state_by_hand(const std::vector<HandClient>& clients) {
  Bytes out;
  // Writes the value in `size` little-endian bytes. For example, 300 with size 2 gives 0x2c 0x01.
  const auto number = [&](std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i, value >>= 8) out.push_back(static_cast<std::uint8_t>(value));
  };
  const auto counted = [&](const Bytes& bytes) {
    number(bytes.size(), 8);
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  number(clients.size(), 8);
  for (const auto& client : clients) {
    out.insert(out.end(), client.id.begin(), client.id.end());
    number(0, 8);
    number(0, 8);
    number(client.records.size(), 8);
    for (const auto& record : client.records) {
      counted(bytes_of(record.key));
      counted(record.value);
      number(0, 1);
    }
    number(0, 1);
    number(client.created_seconds, 8);
    number(0, 4);
    number(0, 1);
  }
  return out;
}

// The client id, computed here with libsodium's HMAC-SHA-512.
Bytes client_id_by_hand(std::string_view name) {
  // The 64-byte MAC is cut to its first 24 bytes, the id width the layout reads.
  std::array<std::uint8_t, crypto_auth_hmacsha512_BYTES> mac{};
  crypto_auth_hmacsha512_state state;
  crypto_auth_hmacsha512_init(&state, reinterpret_cast<const std::uint8_t*>(name.data()),
                              name.size());
  crypto_auth_hmacsha512_update(&state, reinterpret_cast<const std::uint8_t*>(name.data()),
                                name.size());
  crypto_auth_hmacsha512_final(&state, mac.data());
  return Bytes(mac.begin(), mac.begin() + 24);
}

// The snapshot's state: our age layer (checked against `age` below), then liblz4's own decoder.
std::vector<HandClient> open_snapshot_by_hand(const fs::path& path, const SecretBytes& key) {
  const Bytes file = read_bytes(path);
  // The first seven bytes are the snapshot header. The rest is an age file, decrypted with 23 as
  // the highest work factor accepted.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 7), (Bytes{'P', 'A', 'R', 'T', 'I', 3, 0}));
  auto compressed =
      shell::vault::age_decrypt(shell::vault::ByteView(file).subspan(7), key.view(), 23);
  if (!compressed) throw std::runtime_error(compressed.message());
  // The 1 MiB output buffer bounds the state this can read. liblz4 returns a negative size for a
  // malformed block or one that needs more room.
  Bytes state(1 << 20);
  const int size = LZ4_decompress_safe(
      reinterpret_cast<const char*>(compressed->data()), reinterpret_cast<char*>(state.data()),
      static_cast<int>(compressed->size()), static_cast<int>(state.size()));
  if (size < 0) throw std::runtime_error("liblz4 refused the compressed state");
  state.resize(static_cast<std::size_t>(size));
  return parse_state_by_hand(state);
}

Bytes lz4_hc(const Bytes& input) {
  // Compresses at liblz4's highest HC level into a buffer of LZ4_compressBound size, the worst
  // case for any input. The result is then trimmed to the real size.
  Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(input.size()))));
  const int size = LZ4_compress_HC(
      reinterpret_cast<const char*>(input.data()), reinterpret_cast<char*>(out.data()),
      static_cast<int>(input.size()), static_cast<int>(out.size()), LZ4HC_CLEVEL_MAX);
  out.resize(static_cast<std::size_t>(size));
  return out;
}

// A snapshot around `compressed`, sealed at the test work factor.
Bytes snapshot_around(const Bytes& compressed, const SecretBytes& key) {
  auto sealed = shell::vault::age_encrypt(compressed, key.view(), kTestWorkFactor);
  if (!sealed) throw std::runtime_error(sealed.message());
  // The same seven bytes that open_snapshot_by_hand checks. The length is given explicitly so the
  // embedded zero byte is kept.
  Bytes file = bytes_of(std::string_view("PARTI\x03\x00", 7));
  std::copy(sealed->begin(), sealed->end(), std::back_inserter(file));
  return file;
}

// --- driving the facility ---

class VaultTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary folder and a context granted every vault operation.
  VaultTest() : context(temp.path(), shell::testing::grant_all(kVaultKeys)) {}

  fs::path folder() const { return context.folders().app_data; }
  fs::path salt_path() const { return context.folders().app_local_data / "salt.txt"; }
  fs::path snapshot() const { return folder() / "vault.hold"; }

  std::unique_ptr<Facility> make(int work_factor = kTestWorkFactor) {
    // Passes the salt path, the scrypt work factor for saves and the folder that snapshots must
    // live in.
    return shell::make_vault_facility({salt_path(), work_factor, folder()});
  }

  // A record value goes as the call's raw body, as the page sends it; a malformed array stays an
  // argument so that its refusal is seen.
  Result<Reply> call(Facility& vault, const std::string& operation, Json args) {
    // Fills in the default snapshot path so most cases can omit it. Cases that test path checks
    // pass their own.
    if (!args.contains("snapshotPath")) args["snapshotPath"] = snapshot().string();
    std::optional<Bytes> body;
    if (auto value = args.find("value"); value != args.end() && is_byte_array(*value)) {
      body = value->get<Bytes>();
      args.erase(value);
    }
    return context.call(vault, operation, std::move(args), std::move(body));
  }

  // On an error it records a failure and returns null. The test goes on, so every failing step is
  // reported.
  Json ok(Facility& vault, const std::string& operation, Json args = Json::object()) {
    auto answer = call(vault, operation, std::move(args));
    if (!answer) {
      ADD_FAILURE() << operation << ": " << answer.message();
      return nullptr;
    }
    return as_json(*answer);
  }

  // Returns "(no error)" on success, so an unexpected success shows as a mismatch rather than an
  // empty string.
  std::string error(Facility& vault, const std::string& operation, Json args = Json::object()) {
    auto answer = call(vault, operation, std::move(args));
    if (answer) return "(no error)";
    return answer.message();
  }

  Json open_args(const std::string& password = kPassword) { return {{"password", password}}; }
  Json client_args() { return {{"client", kClient}}; }
  Json record_args() { return {{"client", kClient}, {"key", kRecord}}; }
  Json write_args(std::string_view value) {
    Json args = record_args();
    args["value"] = byte_array(value);
    return args;
  }

  // Opens, creates the client, writes the key and saves.
  void save_key(Facility& vault, std::string_view value) {
    ok(vault, "initialize", open_args());
    ok(vault, "create-client", client_args());
    ok(vault, "save-store-record", write_args(value));
    ok(vault, "save");
  }

  // The key as a fresh facility reads it back.
  Json reopened_record() {
    auto vault = make();
    ok(*vault, "initialize", open_args());
    ok(*vault, "load-client", client_args());
    return ok(*vault, "get-store-record", record_args());
  }

  std::vector<fs::path> folder_entries() const {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder()))
      names.push_back(entry.path().filename());
    // Sorted, so lists compare equal whatever order the directory yields.
    std::sort(names.begin(), names.end());
    return names;
  }

  // temp is declared before context, so it is built first and its path is ready for the context's
  // constructor.
  TempDir temp;
  FakeContext context;
};

TEST_F(VaultTest, FirstOpenMakesOnlyTheSaltAndTheFirstSaveTheSnapshotAtWorkFactor19) {
  auto vault = make(19);  // what the program writes
  ok(*vault, "initialize", open_args());
  // Opening alone writes a 32-byte salt readable only by its owner, but no snapshot.
  ASSERT_TRUE(fs::is_regular_file(salt_path()));
  EXPECT_EQ(fs::file_size(salt_path()), 32u);
  EXPECT_EQ(mode_of(salt_path()), 0600u);
  EXPECT_FALSE(fs::exists(snapshot()));
  // Before any save there is no snapshot, so loading the client fails with this text.
  EXPECT_EQ(error(*vault, "load-client", client_args()),
            "error loading client data; no data present");

  ok(*vault, "create-client", client_args());
  // A newly created client has no record, which reads as null.
  EXPECT_EQ(ok(*vault, "get-store-record", record_args()), nullptr);
  ok(*vault, "save-store-record", write_args("abc-123"));
  ok(*vault, "save");

  const Bytes file = read_bytes(snapshot());
  const std::string text = text_of(file);
  EXPECT_EQ(text.substr(0, 7), std::string("PARTI\x03\x00", 7));
  EXPECT_EQ(text.substr(7, 22), "age-encryption.org/v1\n");
  // The stanza runs from byte 29, just after the 7-byte header and the 22-byte version line, up to
  // and including its newline.
  const std::string stanza = text.substr(29, text.find('\n', 29) + 1 - 29);
  EXPECT_EQ(stanza.substr(0, 10), "-> scrypt ");
  EXPECT_EQ(stanza.size(), 10u + 22u + 4u) << stanza;  // 16 salt bytes in base64, no padding
  // From offset 32 = 10 + 22, the rest of the line is the work factor given to make.
  EXPECT_EQ(stanza.substr(32), " 19\n");
  EXPECT_EQ(mode_of(snapshot()), 0600u);
  EXPECT_EQ(folder_entries(), (std::vector<fs::path>{"salt.txt", "vault.hold"}))
      << "no temporary file left";

  const Bytes salt = read_bytes(salt_path());
  // A fresh facility derives the key again from the stored salt and must find the saved record.
  EXPECT_EQ(reopened_record(), byte_array("abc-123"));
  EXPECT_EQ(read_bytes(salt_path()), salt) << "the salt is read, never rewritten";
}

TEST_F(VaultTest, SnapshotHoldsTheLayoutByTheTestsOwnReading) {
  // The creation time must fall between clock readings taken around the save. before is floored to
  // whole seconds because only seconds are read back.
  const auto before = std::chrono::system_clock::now();
  auto vault = make();
  save_key(*vault, "key-by-hand");
  // Decrypts with a key derived here from the salt the vault wrote. This only works if the test's
  // argon2id parameters equal the vault's.
  const auto clients = open_snapshot_by_hand(snapshot(), test_vault_key(read_bytes(salt_path())));
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].id, client_id_by_hand(kClient));
  ASSERT_EQ(clients[0].records.size(), 1u);
  EXPECT_EQ(clients[0].records[0].key, kRecord);
  EXPECT_EQ(text_of(clients[0].records[0].value), "key-by-hand");
  const auto created =
      std::chrono::system_clock::time_point(std::chrono::seconds(clients[0].created_seconds));
  EXPECT_GE(created, std::chrono::floor<std::chrono::seconds>(before));
  EXPECT_LE(created, std::chrono::system_clock::now());
}

TEST_F(VaultTest, OpensASnapshotTheTestWroteAndKeepsClientsItDidNotLoad) {
  write_bytes(salt_path(), salt_bytes());
  const SecretBytes key = test_vault_key(salt_bytes());
  // The two clients have distinct creation seconds, so sorting by them after the save restores
  // this order.
  const std::vector<HandClient> clients = {
      {client_id_by_hand("other-client"), {{"note", bytes_of("kept as stored")}}, 1700000000},
      {client_id_by_hand(kClient), {{kRecord, bytes_of("written by hand")}}, 1700000001},
  };
  // liblz4's high-compression encoder: any encoder's blocks must decode.
  write_bytes(snapshot(), snapshot_around(lz4_hc(state_by_hand(clients)), key));

  auto vault = make();
  ok(*vault, "initialize", open_args());
  // Only kClient is loaded. other-client must still be written back unchanged on save.
  ok(*vault, "load-client", client_args());
  EXPECT_EQ(ok(*vault, "get-store-record", record_args()), byte_array("written by hand"));
  ok(*vault, "save-store-record", write_args("changed"));
  ok(*vault, "save");

  auto saved = open_snapshot_by_hand(snapshot(), key);
  ASSERT_EQ(saved.size(), 2u);
  std::sort(saved.begin(), saved.end(),
            [](auto& a, auto& b) { return a.created_seconds < b.created_seconds; });
  EXPECT_EQ(saved[0].id, client_id_by_hand("other-client"));
  EXPECT_EQ(saved[0].records[0].key, "note");
  EXPECT_EQ(text_of(saved[0].records[0].value), "kept as stored");
  EXPECT_EQ(saved[1].created_seconds, 1700000001u) << "a loaded client keeps its creation time";
  EXPECT_EQ(text_of(saved[1].records[0].value), "changed");
}

TEST_F(VaultTest, TwoSavesOfOneStateDifferAndBothOpen) {
  auto vault = make();
  save_key(*vault, "same-key");
  const Bytes first = read_bytes(snapshot());
  ok(*vault, "save");
  const Bytes second = read_bytes(snapshot());
  // Age draws a fresh scrypt salt and file key for each encryption, so two saves differ. The
  // plaintext length is the same, so the sizes match.
  EXPECT_NE(first, second);
  EXPECT_EQ(first.size(), second.size());
  EXPECT_EQ(reopened_record(), byte_array("same-key"));
  // Putting the first file back shows that the earlier save still opens.
  write_bytes(snapshot(), first);
  EXPECT_EQ(reopened_record(), byte_array("same-key"));
}

TEST_F(VaultTest, AClearedKeyLeavesTheRecordWithAnEmptyValue) {
  auto vault = make();
  save_key(*vault, "to-be-cleared");
  // An empty byte array writes an empty value rather than deleting the record, so the record stays
  // with zero bytes.
  ok(*vault, "save-store-record", write_args(""));
  ok(*vault, "save");
  // The empty value reads back as [], not the null of an absent record.
  EXPECT_EQ(reopened_record(), Json::array());
  const auto clients = open_snapshot_by_hand(snapshot(), test_vault_key(read_bytes(salt_path())));
  ASSERT_EQ(clients.at(0).records.size(), 1u);
  EXPECT_EQ(clients[0].records[0].key, kRecord);
  EXPECT_TRUE(clients[0].records[0].value.empty());
}

TEST_F(VaultTest, ACreatedClientReplacesTheStoredOneAndAnUnsavedOneLeavesNothing) {
  auto vault = make();
  save_key(*vault, "old-key");
  // A second facility on the same salt and snapshot, whose create-client starts an empty client
  // for the same name.
  auto second = make();
  ok(*second, "initialize", open_args());
  ok(*second, "create-client", client_args());
  EXPECT_EQ(ok(*second, "get-store-record", record_args()), nullptr) << "a new client starts empty";
  const Bytes before = read_bytes(snapshot());
  ok(*second, "initialize", open_args());  // the new open replaces the unsaved client
  // After the reopen, the client created earlier is gone and must be loaded or created again.
  EXPECT_THAT(error(*second, "get-store-record", record_args()),
              ::testing::HasSubstr("not loaded"));
  // Nothing reaches the snapshot until save.
  EXPECT_EQ(read_bytes(snapshot()), before);

  ok(*second, "create-client", client_args());
  // Saving the empty client replaces the stored one, so a third facility finds no record.
  ok(*second, "save");
  auto third = make();
  ok(*third, "initialize", open_args());
  ok(*third, "load-client", client_args());
  EXPECT_EQ(ok(*third, "get-store-record", record_args()), nullptr);
}

TEST_F(VaultTest, EveryOperationButInitializeNeedsAnOpenedPath) {
  auto vault = make();
  // The refusal names the requested snapshot path.
  const std::string refusal = "vault is not initialized: " + snapshot().string();
  for (const auto& [operation, args] :
       std::vector<std::pair<std::string, Json>>{{"load-client", client_args()},
                                                 {"create-client", client_args()},
                                                 {"get-store-record", record_args()},
                                                 {"save-store-record", write_args("x")},
                                                 {"save", Json::object()}}) {
    EXPECT_EQ(error(*vault, operation, args), refusal) << operation;
  }
  ok(*vault, "initialize", open_args());
  const fs::path other = folder() / "other.hold";
  // Opening one path does not open another: a save to other.hold is refused with its own path.
  EXPECT_EQ(error(*vault, "save", {{"snapshotPath", other.string()}}),
            "vault is not initialized: " + other.string());
  // [1, 256] is not a byte array, so call leaves it as an argument and the vault refuses it.
  EXPECT_THAT(error(*vault, "save-store-record",
                    {{"client", kClient}, {"key", kRecord}, {"value", Json::array({1, 256})}}),
              ::testing::HasSubstr("expected an array of bytes"));
}

// The page names the snapshot; a fault there must not make the vault write anywhere else.
TEST_F(VaultTest, OpensAndSavesSnapshotsOnlyInTheLocalDataFolder) {
  const fs::path home = temp.path();
  // keys lies outside the vault folder, under the temporary root that plays the home folder.
  const fs::path keys = home / ".ssh" / "authorized_keys";
  fs::create_directories(folder());
  // A folder link and a file link inside the vault folder, both pointing outside it.
  fs::create_symlink(home / ".ssh", folder() / "ssh-link");
  fs::create_symlink(keys, folder() / "vault-link.hold");
  // The paths are an absolute path outside, a ".." escape, a route through the linked folder, the
  // linked file, a relative name and the empty string. Both initialize and save must refuse each
  // one, quoting it as given.
  for (const std::string path :
       {keys.string(), (folder() / ".." / "vault.hold").string(),
        (folder() / "ssh-link" / "authorized_keys").string(),
        (folder() / "vault-link.hold").string(), std::string("vault.hold"), std::string()}) {
    SCOPED_TRACE(path);
    auto vault = make();
    Json args = open_args();
    args["snapshotPath"] = path;
    EXPECT_EQ(error(*vault, "initialize", args), "forbidden path: " + path);
    EXPECT_EQ(error(*vault, "save", {{"snapshotPath", path}}), "forbidden path: " + path);
  }
  // None of the refused targets was created, not even the link's destination folder.
  EXPECT_FALSE(fs::exists(home / ".ssh"));
  EXPECT_FALSE(fs::exists(folder().parent_path() / "vault.hold"));
  EXPECT_FALSE(fs::exists(salt_path())) << "no key is derived for a refused path";

  // Its own folder reached through a link is its own folder still.
  fs::create_symlink(folder(), home / "data-link");
  auto vault = make();
  Json args = open_args();
  args["snapshotPath"] = (home / "data-link" / "vault.hold").string();
  ok(*vault, "initialize", args);
  Json client = client_args();
  client["snapshotPath"] = args["snapshotPath"];
  ok(*vault, "create-client", client);
  ok(*vault, "save", {{"snapshotPath", args["snapshotPath"]}});
  EXPECT_TRUE(fs::is_regular_file(snapshot()));
}

TEST_F(VaultTest, SaveFailsWhenTheSnapshotFolderCannotBeMade) {
  // A regular file sits where a folder is needed, so creating the snapshot's parent folders fails.
  write_bytes(folder() / "a-file", bytes_of("not a folder"));
  const Json path = {{"snapshotPath", (folder() / "a-file" / "sub" / "vault.hold").string()}};
  auto vault = make();
  Json args = open_args();
  args.update(path);
  ok(*vault, "initialize", args);
  EXPECT_EQ(error(*vault, "save", path),
            "snapshot file is missing (Could not create snapshot file)");
}

TEST_F(VaultTest, SaveMakesTheSnapshotFolder) {
  // Three levels below the vault folder, none of which exists yet.
  const fs::path nested = folder() / "deeper" / "still" / "vault.hold";
  auto vault = make();
  Json args = open_args();
  args["snapshotPath"] = nested.string();
  ok(*vault, "initialize", args);
  ok(*vault, "save", {{"snapshotPath", nested.string()}});
  EXPECT_TRUE(fs::is_regular_file(nested));
}

// Root may write anywhere, so the write is failed by a file-size limit instead of permissions.
TEST_F(VaultTest, AFailedSaveLeavesThePreviousSnapshotWhole) {
  auto vault = make();
  save_key(*vault, "first-key");
  const Bytes before = read_bytes(snapshot());
  ok(*vault, "save-store-record", write_args("second-key"));

  // With SIGXFSZ ignored, an over-limit write fails with EFBIG, errno 27, instead of killing the
  // process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // 64 bytes is less than the header alone (7 + 22 + 36 = 65 before the MAC line), so the write
  // fails partway through.
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  const std::string failure = error(*vault, "save");
  // The old limit is restored before any assertion can end the test early.
  setrlimit(RLIMIT_FSIZE, &saved);

  EXPECT_EQ(failure, "inner error occurred(I/O error: File too large (os error 27))");
  EXPECT_EQ(read_bytes(snapshot()), before);
  EXPECT_EQ(reopened_record(), byte_array("first-key"));
  std::vector<std::string> left;
  for (const auto& name : folder_entries()) left.push_back(name.string());
  ASSERT_EQ(left.size(), 3u);  // the temporary file stays behind
  // The temporary name is the snapshot name plus a dot and 12 hex digits. Sorting puts it after
  // salt.txt and vault.hold.
  EXPECT_THAT(left[2], ::testing::MatchesRegex(R"(vault\.hold\.[0-9a-f]{12})"));
  EXPECT_EQ(mode_of(folder() / left[2]), 0600u);
}

TEST_F(VaultTest, SaltFileProblemsFailTheOpenAndLeaveTheSaltAlone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make_salt;
    std::string expected;
  };
  // Each case plants a bad salt and gives the exact refusal expected. The read error quotes the OS
  // text and errno.
  const std::vector<Case> cases = {
      {"31 bytes", [](const fs::path& p) { write_bytes(p, Bytes(31, 1)); },
       "salt file " + salt_path().string() + " must hold exactly 32 bytes"},
      {"33 bytes", [](const fs::path& p) { write_bytes(p, Bytes(33, 1)); },
       "salt file " + salt_path().string() + " must hold exactly 32 bytes"},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); },
       "failed to read salt file " + salt_path().string() + ": Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    // remove_all clears the previous case's salt, which may be a folder.
    fs::remove_all(salt_path());
    c.make_salt(salt_path());
    const bool folder = fs::is_directory(salt_path());
    // A folder has no bytes to compare, so only salt files are checked afterwards.
    const Bytes before = folder ? Bytes{} : read_bytes(salt_path());
    auto vault = make();
    EXPECT_EQ(error(*vault, "initialize", open_args()), c.expected) << c.name;
    if (!folder) {
      EXPECT_EQ(read_bytes(salt_path()), before) << c.name;
    }
  }
}

TEST_F(VaultTest, TheFirstOpenMakesTheSaltFolderWhenMissing) {
  // The salt's folder must not exist yet, so the open has to create it.
  ASSERT_FALSE(fs::exists(salt_path().parent_path()));
  auto vault = make();
  ok(*vault, "initialize", open_args());
  EXPECT_EQ(fs::file_size(salt_path()), 32u);
}

// --- order and threads ---

struct Pending {
  // The mutex guards answer, which the responder may set from a worker thread while await polls
  // it.
  std::mutex mutex;
  std::optional<Result<Reply>> answer;
};

// Calls without waiting for the answer, as a page that doesn't await each call.
std::shared_ptr<Pending> post(FakeContext& context, Facility& facility,
                              const std::string& operation, Json args) {
  // The shared pointer lets the responder keep the slot alive whatever the caller does with its
  // copy.
  auto pending = std::make_shared<Pending>();
  shell::Responder respond([pending](Result<Reply> reply) {
    std::lock_guard lock(pending->mutex);
    pending->answer.emplace(std::move(reply));
  });
  // The invocation is built directly, so args pass unchanged. No snapshot path is filled in, and a
  // byte-array value stays in the arguments rather than moving to a body.
  facility.invoke(context, shell::Invocation{"vault:" + operation,
                                             operation,
                                             shell::Payload{std::move(args), {}},
                                             shell::Caller{"main", true},
                                             {},
                                             respond});
  return pending;
}

Result<Reply> await(FakeContext& context, Pending& pending) {
  // Drains the context and polls every 100 µs for up to 200000 rounds, at least 20 s of sleep,
  // before giving up with "no answer".
  for (int spins = 0; spins < 200000; ++spins) {
    context.drain();
    {
      std::lock_guard lock(pending.mutex);
      if (pending.answer) return *pending.answer;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return shell::make_error("no answer");
}

TEST_F(VaultTest, OperationsOnOneVaultRunInTheOrderMade) {
  auto vault = make();
  const Json path = {{"snapshotPath", snapshot().string()}};
  Json open = open_args();
  open.update(path);
  std::vector<std::shared_ptr<Pending>> pending;
  // Every operation is posted before any answer is awaited, so only the vault's own ordering keeps
  // them in sequence.
  pending.push_back(post(context, *vault, "initialize", open));
  Json create = client_args();
  create.update(path);
  pending.push_back(post(context, *vault, "create-client", create));
  for (int i = 0; i < 40; ++i) {
    Json write = write_args("value-" + std::to_string(i));
    write.update(path);
    pending.push_back(post(context, *vault, "save-store-record", write));
  }
  pending.push_back(post(context, *vault, "save", path));
  Json read = record_args();
  read.update(path);
  // The read, posted last, must see the last of the 40 writes.
  auto last = post(context, *vault, "get-store-record", read);
  for (auto& p : pending) {
    auto answer = await(context, *p);
    EXPECT_TRUE(answer) << answer.message();
  }
  auto answer = await(context, *last);
  ASSERT_TRUE(answer) << answer.message();
  // value-39 is the final write. A reordering would show another value or a refusal.
  EXPECT_EQ(as_json(*answer), byte_array("value-39"));
  EXPECT_EQ(reopened_record(), byte_array("value-39"));
}

// Worker tasks are held until the test runs them.
class HeldWorkers : public FakeContext {
 public:
  using FakeContext::FakeContext;
  // Queues the task instead of running it, so a test can observe the call before any worker has
  // run.
  void spawn(std::function<void()> task) override { held.push_back(std::move(task)); }
  void run_held() {
    // Takes from the front each time, so tasks run in spawn order, including any spawned while
    // running.
    while (!held.empty()) {
      auto task = std::move(held.front());
      held.erase(held.begin());
      task();
    }
  }
  std::vector<std::function<void()>> held;
};

TEST(VaultThreads, OperationsRunOnTheWorkersNotInTheCall) {
  TempDir temp;
  HeldWorkers context(temp.path(), shell::testing::grant_all(kVaultKeys));
  const fs::path salt = context.folders().app_local_data / "salt.txt";
  auto vault =
      shell::make_vault_facility({salt, kTestWorkFactor, context.folders().app_local_data});
  const std::string path = (context.folders().app_data / "vault.hold").string();
  auto opened =
      post(context, *vault, "initialize", {{"snapshotPath", path}, {"password", kPassword}});
  // Draining runs what the context queued. The answer must still be absent because the operation
  // waits in held.
  context.drain();
  {
    std::lock_guard lock(opened->mutex);
    EXPECT_FALSE(opened->answer.has_value());
  }
  EXPECT_FALSE(fs::exists(salt)) << "no key derived on the calling thread";
  ASSERT_FALSE(context.held.empty());
  context.run_held();
  std::lock_guard lock(opened->mutex);
  ASSERT_TRUE(opened->answer.has_value());
  EXPECT_TRUE(*opened->answer) << opened->answer->message();
  EXPECT_TRUE(fs::exists(salt));
}

// --- every failure of opening a snapshot, one table ---

std::size_t find_text(const Bytes& file, std::string_view text) {
  // Throws when the text is absent, so a case built on text the snapshot lacks fails instead of
  // editing the wrong place.
  auto it = std::search(file.begin(), file.end(), text.begin(), text.end());
  if (it == file.end()) throw std::runtime_error("not in the file: " + std::string(text));
  return static_cast<std::size_t>(it - file.begin());
}

Bytes replaced(Bytes file, std::string_view from, std::string_view to) {
  // Replaces the first occurrence. from and to may differ in length, as " 10\n" and " 010\n" do.
  const std::size_t at = find_text(file, from);
  file.erase(file.begin() + static_cast<long>(at),
             file.begin() + static_cast<long>(at + from.size()));
  file.insert(file.begin() + static_cast<long>(at), to.begin(), to.end());
  return file;
}

Bytes cut(Bytes file, std::size_t size) {
  file.resize(size);
  return file;
}

Bytes with_byte(Bytes file, std::size_t at, std::uint8_t value) {
  // at() throws for a position past the end, so a bad offset stops the case.
  file.at(at) = value;
  return file;
}

// Another base64 digit in place of the one at `at`: the first digit of a value carries only
// bits of that value, so the text stays canonical.
Bytes other_digit(Bytes file, std::size_t at) {
  file.at(at) = file[at] == 'A' ? 'B' : 'A';
  return file;
}

std::size_t payload_start(const Bytes& file) {
  // The age payload starts after the header MAC line, which begins "--- ". The result is the index
  // just past that line's newline.
  const std::size_t mac_line = find_text(file, "\n--- ");
  return static_cast<std::size_t>(
             std::find(file.begin() + static_cast<long>(mac_line) + 1, file.end(), '\n') -
             file.begin()) +
         1;
}

struct Fixture {
  Bytes snapshot;   // the client with one record, at the test work factor
  Bytes state;      // its serialised state
  SecretBytes key;  // from the test salt and password
};

const Fixture& fixture() {
  // Built once, on first use, and shared by every case, so the argon2id derivation runs only once.
  static const Fixture made = [] {
    Fixture f;
    f.key = test_vault_key(salt_bytes());
    f.state =
        state_by_hand({{client_id_by_hand(kClient), {{kRecord, bytes_of("the-key")}}, 1700000000}});
    // Compressed by the vault's own encoder and sealed at work factor 10. The cases that edit "
    // 10\n" rely on that value.
    f.snapshot = snapshot_around(bytes_of(shell::vault::lz4_compress_block(f.state)), f.key);
    return f;
  }();
  return made;
}

// Seals arbitrary compressed bytes with the shared key, for the cases that get as far as
// decompression.
Bytes sealed(const Bytes& compressed) { return snapshot_around(compressed, fixture().key); }
// Returns a copy on each call, so each case edits its own.
Bytes base() { return fixture().snapshot; }
Bytes compressed_state(const Bytes& state) {
  return bytes_of(shell::vault::lz4_compress_block(state));
}

struct FailureCase {
  std::string name;
  std::function<Bytes()> snapshot;
  std::string expected;  // inside "inner error occurred(…)"
  std::string password = kPassword;
  bool other_salt = false;
};

std::string age_failure(const std::string& kind) {
  return "invalid file failed to decode/decrypt age content " + kind;
}

const std::vector<FailureCase>& failure_cases() {
  // Cases run roughly in the order an open proceeds: snapshot header, age header, key unwrapping
  // and MAC, payload chunks, LZ4 block, then the state layout.
  static const std::vector<FailureCase> cases = {
      {"Cut172Bytes", [] { return cut(base(), 172); }, "invalid file not a snapshot"},
      {"Empty", [] { return Bytes{}; }, "invalid file not a snapshot"},
      {"OtherMagic", [] { return with_byte(base(), 4, 'Y'); }, "invalid file not a snapshot"},
      {"Version4", [] { return with_byte(base(), 5, 4); },
       "invalid file unsupported version: expected [3, 0], found [4, 0]"},
      {"Version3Dot1", [] { return with_byte(base(), 6, 1); },
       "invalid file unsupported version: expected [3, 0], found [3, 1]"},
      {"NotAge", [] { return replaced(base(), "age-encryption.org/v1", "agf-encryption.org/v1"); },
       age_failure("UnknownFormat")},
      {"AgeVersion2",
       [] { return replaced(base(), "age-encryption.org/v1\n", "age-encryption.org/v2\n"); },
       age_failure("UnsupportedAgeVersion")},
      {"X25519Recipient", [] { return replaced(base(), "-> scrypt ", "-> X25519 "); },
       age_failure("UnsupportedAgeRecipient")},
      {"WorkFactorLeadingZero", [] { return replaced(base(), " 10\n", " 010\n"); },
       age_failure("BadAgeFormat")},
      {"MacLineMissing", [] { return replaced(base(), "\n--- ", "\n-+- "); },
       age_failure("BadAgeFormat")},
      {"WorkFactor24", [] { return replaced(base(), " 10\n", " 24\n"); },
       age_failure("WorkFactorTooBig { required: 24, allowed: 23 }")},
      {"WrappedKeyChanged", [] { return other_digit(base(), find_text(base(), " 10\n") + 4); },
       age_failure("BadFileKey")},
      {"ScryptSaltChanged",
       [] { return other_digit(base(), find_text(base(), "-> scrypt ") + 10); },
       age_failure("BadFileKey")},
      {"HeaderMacChanged", [] { return other_digit(base(), find_text(base(), "\n--- ") + 5); },
       age_failure("BadHeaderMac")},
      {"CutInsideThePayload", [] { return cut(base(), base().size() - 5); },
       age_failure("BadChunk")},
      {"PayloadByteFlipped",
       [] { return with_byte(base(), base().size() - 20, base()[base().size() - 20] ^ 1); },
       age_failure("BadChunk")},
      {"ChunkShorterThanItsTag", [] { return cut(base(), payload_start(base()) + 16 + 7); },
       age_failure("BufferBadLength")},
      {"AnotherPassword", [] { return base(); }, age_failure("BadFileKey"),
       "Another password here!"},
      {"AnotherSalt", [] { return base(); }, age_failure("BadFileKey"), kPassword, true},
      {"CompressedStateCutShort",
       [] {
         // The token 0x50 promises five literals, but only two follow.
         return sealed({0x50, 'a', 'b'});
       },
       "corrupted file: decompression failed: Unexpected End"},
      {"MatchOffsetZero",
       [] {
         // One literal, then a match with offset zero, which points at no earlier byte.
         return sealed({0x10, 'a', 0, 0});
       },
       "corrupted file: decompression failed: Invalid Duplicate"},
      {"MatchOffsetBeyondTheOutput",
       [] {
         // Offset 2 reaches back past the single byte written so far.
         return sealed({0x10, 'a', 2, 0});
       },
       "corrupted file: decompression failed: Invalid Duplicate"},
      {"StateCutShort",
       [] { return sealed(compressed_state(cut(fixture().state, fixture().state.size() - 3))); },
       "corrupted file: the vault state ends early"},
      {"BytesAfterTheState",
       [] {
         Bytes state = fixture().state;
         // One zero byte after a complete state, so the state parses fully but leaves data behind.
         state.push_back(0);
         return sealed(compressed_state(state));
       },
       "corrupted file: bytes follow the vault state"},
  };
  return cases;
}

// Runs each failure case with VaultTest's folders and helpers.
class VaultOpenFailure : public VaultTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(VaultOpenFailure, FailsWithItsTextAndTouchesNoFile) {
  const FailureCase& c = GetParam();
  // AnotherSalt writes the reversed salt, so the derived key differs from the one that sealed the
  // snapshot.
  const Bytes salt = salt_bytes(c.other_salt);
  write_bytes(salt_path(), salt);
  const Bytes file = c.snapshot();
  write_bytes(snapshot(), file);
  auto vault = make();
  EXPECT_EQ(error(*vault, "initialize", open_args(c.password)),
            "inner error occurred(" + c.expected + ")");
  // A failed open must leave both the snapshot and the salt exactly as they were.
  EXPECT_EQ(read_bytes(snapshot()), file);
  EXPECT_EQ(read_bytes(salt_path()), salt);
  EXPECT_THAT(error(*vault, "load-client", client_args()),
              ::testing::StartsWith("vault is not initialized"))
      << "a failed open holds nothing";
}

// Each instance takes its case's name, which must therefore be a valid test name.
INSTANTIATE_TEST_SUITE_P(Table, VaultOpenFailure, ::testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(VaultTest, TheFixtureSnapshotOpensUnchanged) {
  write_bytes(salt_path(), salt_bytes());
  // The unchanged base snapshot must open, so each table failure comes from its own edit.
  write_bytes(snapshot(), base());
  EXPECT_EQ(reopened_record(), byte_array("the-key"))
      << "the table's cases differ from a good file";
}

TEST_F(VaultTest, ANewSaltMakesEveryLaterOpenFailUntilTheSnapshotGoes) {
  auto vault = make();
  save_key(*vault, "lost-key");
  // Without the salt, the next open writes a new one, and the key derived from it no longer
  // matches the snapshot.
  fs::remove(salt_path());
  // The second attempt reads the salt the first one wrote, and still fails.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto again = make();
    EXPECT_EQ(error(*again, "initialize", open_args()),
              "inner error occurred(" + age_failure("BadFileKey") + ")");
  }
  // Only once the snapshot is gone does an open with the new salt succeed.
  fs::remove(snapshot());
  auto fresh = make();
  ok(*fresh, "initialize", open_args());
  EXPECT_EQ(error(*fresh, "load-client", client_args()),
            "error loading client data; no data present");
}

// --- the work-factor limit on a snapshot really written at 23 ---

const fs::path kWorkFactor23 =
    fs::path(TOLVA_SOURCE_DIR) / "tests/native/fixtures/vault-work-factor-23";
constexpr char kWorkFactor23Password[] = "Work factor 23 fixture";

std::uint64_t available_memory_bytes() {
  // Reads MemAvailable, given in KiB, and returns it in bytes. Returns 0 when the file or line is
  // absent, which makes the test below skip.
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> name >> kib >> unit) {
    if (name == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

// scrypt at 2^23 with block size 8 needs 8 GiB and the better part of a minute.
TEST(VaultWorkFactor, ASnapshotWrittenAt23Opens) {
  // 9 GiB leaves headroom over the 8 GiB that scrypt needs: 128 × 8 × 2^23 bytes.
  if (available_memory_bytes() < (std::uint64_t{9} << 30)) {
    GTEST_SKIP() << "scrypt at work factor 23 needs 8 GiB of free memory";
  }
  TempDir temp;
  const Bytes salt = read_bytes(kWorkFactor23 / "salt.txt");
  ASSERT_EQ(salt.size(), 32u);
  const fs::path path = temp.path() / "vault.hold";
  fs::copy_file(kWorkFactor23 / "vault.hold", path);
  // The scrypt stanza of the stored snapshot must carry work factor 23.
  EXPECT_NE(text_of(read_bytes(path)).find(" 23\n"), std::string::npos);
  // Opens through Vault::open, with no facility involved. The key comes from the stored salt and
  // this snapshot's own password.
  auto vault = shell::vault::Vault::open(path, test_vault_key(salt, kWorkFactor23Password));
  ASSERT_TRUE(vault) << vault.message();
  ASSERT_TRUE(vault->load_client(kClient));
  auto value = vault->read_record(kClient, kRecord);
  // The result holds an optional value, so both the success and the value must be present.
  ASSERT_TRUE(value && value->has_value());
  EXPECT_EQ(text_of(bytes_of(**value)), "written at work factor 23");
}

// Regenerates the fixture above: --gtest_also_run_disabled_tests --gtest_filter=*Fixture*
TEST(VaultWorkFactor, DISABLED_WriteTheWorkFactor23Fixture) {
  // Writes into the source tree, next to the test that reads it.
  fs::create_directories(kWorkFactor23);
  const Bytes salt = pattern_bytes(32);
  write_bytes(kWorkFactor23 / "salt.txt", salt);
  shell::vault::VaultState state;
  auto client = shell::vault::ClientState::created_now();
  client.records.emplace(kRecord,
                         shell::vault::StoreRecord{
                             SecretBytes(shell::vault::bytes_of("written at work factor 23")), {}});
  state.emplace(shell::vault::client_id(kClient), std::move(client));
  // Sealing at work factor 23 needs the same memory and time as opening it.
  ASSERT_TRUE(shell::vault::write_snapshot(kWorkFactor23 / "vault.hold", state,
                                           test_vault_key(salt, kWorkFactor23Password), 23));
}

// --- the age layer against Debian's age ---

class VaultAgePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // An assertion in SetUp fails each test in this suite when age is absent, rather than skipping
    // it.
    ASSERT_TRUE(shell::testing::age_tool_installed()) << "scripts/install-deps installs age";
  }
  TempDir temp;
  const std::string passphrase = "correct horse battery staple";
};

TEST_F(VaultAgePeer, AgeDecryptsWhatTheVaultWrites) {
  // The sizes are an empty input, one byte, exactly one 64 KiB age chunk, and two full chunks plus
  // 17 bytes.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{64 * 1024}, std::size_t{2 * 64 * 1024 + 17}}) {
    const Bytes plain = pattern_bytes(size);
    // The passphrase bytes go directly in the key position, as age derives from a passphrase.
    auto file =
        shell::vault::age_encrypt(plain, shell::vault::bytes_of(passphrase), kTestWorkFactor);
    ASSERT_TRUE(file) << file.message();
    const fs::path in = temp.path() / ("in-" + std::to_string(size) + ".age");
    const fs::path out = temp.path() / ("out-" + std::to_string(size));
    write_bytes(in, *file);
    // -d decrypts. Both paths are single-quoted inside the shell command.
    ASSERT_EQ(shell::testing::run_age_with_passphrase(
                  passphrase, "-d -o '" + out.string() + "' '" + in.string() + "'"),
              0)
        << size;
    EXPECT_EQ(read_bytes(out), plain) << size;
  }
}

TEST_F(VaultAgePeer, TheVaultDecryptsWhatAgeWrites) {
  const Bytes plain = pattern_bytes(150001);  // three chunks, the last one short
  const fs::path in = temp.path() / "plain";
  const fs::path out = temp.path() / "plain.age";
  write_bytes(in, plain);
  // -p makes age encrypt with a passphrase, so its file has a scrypt stanza like the vault's.
  ASSERT_EQ(shell::testing::run_age_with_passphrase(
                passphrase, "-p -o '" + out.string() + "' '" + in.string() + "'"),
            0);
  const Bytes file = read_bytes(out);
  EXPECT_EQ(text_of(Bytes(file.begin(), file.begin() + 32)).substr(0, 32),
            "age-encryption.org/v1\n-> scrypt ");
  auto opened = shell::vault::age_decrypt(file, shell::vault::bytes_of(passphrase), 23);
  ASSERT_TRUE(opened) << opened.message();
  EXPECT_EQ(bytes_of(*opened), plain);
  // With 17 as the limit, the same file is refused, which shows age chose a work factor above 17.
  auto refused = shell::vault::age_decrypt(file, shell::vault::bytes_of(passphrase), 17);
  EXPECT_THAT(refused.ok() ? "" : refused.message(), ::testing::StartsWith("WorkFactorTooBig"));
}

// --- the LZ4 decoding rule ---

TEST(VaultLz4Block, DecodesByTheRule) {
  // output holds the expected text, or nullopt when the case expects the failure text instead.
  struct Case {
    const char* name;
    Bytes input;
    std::optional<std::string> output;  // or the failure
    std::string failure;
  };
  Bytes long_literals{0xf0, 255, 3};  // 15 + 255 + 3 literals
  long_literals.insert(long_literals.end(), 273, 'x');
  // A token's high nibble is the literal count and its low nibble the match length minus 4. 15 in
  // either means extra length bytes follow. {0x11, 'a', 1, 0} writes a and copies 5 bytes from
  // offset 1, giving six a's before 0x10, 'b'. {0x1f, 'z', 1, 0, 10} copies 15 + 10 + 4 = 29
  // bytes.
  const std::vector<Case> cases = {
      {"nothing", {}, "", ""},
      {"literals only", {0x30, 'a', 'b', 'c'}, "abc", ""},
      {"overlapping match", {0x11, 'a', 1, 0, 0x10, 'b'}, "aaaaaab", ""},
      {"ends after a match", {0x20, 'a', 'b', 2, 0}, "ababab", ""},
      {"long literal run", long_literals, std::string(273, 'x'), ""},
      {"long match", {0x1f, 'z', 1, 0, 10}, std::string(1 + 15 + 10 + 4, 'z'), ""},
      {"literals cut", {0x50, 'a', 'b'}, std::nullopt, "Unexpected End"},
      {"literal length cut", {0xf0}, std::nullopt, "Unexpected End"},
      {"offset cut", {0x10, 'a', 1}, std::nullopt, "Unexpected End"},
      {"match length cut", {0x1f, 'a', 1, 0}, std::nullopt, "Unexpected End"},
      {"offset zero", {0x10, 'a', 0, 0}, std::nullopt, "Invalid Duplicate"},
      {"offset beyond", {0x10, 'a', 2, 0}, std::nullopt, "Invalid Duplicate"},
      {"match first", {0x00, 1, 0}, std::nullopt, "Invalid Duplicate"},
  };
  for (const auto& c : cases) {
    auto decoded = shell::vault::lz4_decompress_block(c.input);
    if (c.output) {
      ASSERT_TRUE(decoded) << c.name << ": " << decoded.message();
      EXPECT_EQ(text_of(bytes_of(*decoded)), *c.output) << c.name;
    } else {
      // A decode that succeeds where a failure is expected shows as "(decoded)".
      EXPECT_EQ(decoded ? "(decoded)" : decoded.message(), c.failure) << c.name;
    }
  }
}

TEST(VaultLz4Block, AgreesWithLiblz4BothWays) {
  Bytes data;
  // Repeats one of 97 line texts 5000 times, so both encoders find matches across a long input.
  for (int i = 0; i < 5000; ++i) {
    const std::string line = "record " + std::to_string(i % 97) + " of many, ";
    data.insert(data.end(), line.begin(), line.end());
  }
  const Bytes ours = bytes_of(shell::vault::lz4_compress_block(data));
  Bytes back(data.size());
  // liblz4 must report exactly the original size, which is the size the output buffer was given.
  ASSERT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(ours.data()),
                                reinterpret_cast<char*>(back.data()), static_cast<int>(ours.size()),
                                static_cast<int>(back.size())),
            static_cast<int>(data.size()));
  EXPECT_EQ(back, data);
  // The other direction: liblz4's high-compression blocks must decode through the vault's decoder.
  auto decoded = shell::vault::lz4_decompress_block(lz4_hc(data));
  ASSERT_TRUE(decoded) << decoded.message();
  EXPECT_EQ(bytes_of(*decoded), data);
}

}  // namespace
