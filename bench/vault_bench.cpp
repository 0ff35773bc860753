// One vault open of an existing snapshot and one save, through the vault facility, against the
// bare key derivations they can't avoid in the same run: Argon2id for the vault key, scrypt at
// work factor 19 to unwrap the snapshot's file key and again to wrap the new one. Prints each
// figure and the ratio to that floor; the best of a few rounds counts, as the machine is shared.
#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_row.hpp"
#include "shell/facilities/vault.hpp"
#include "support/fake_context.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using shell::Json;

constexpr int kRounds = 3;
constexpr char kPassword[] = "Twenty-two characters";
const std::vector<std::string> kVaultKeys = {"vault:initialize",        "vault:load-client",
                                             "vault:create-client",     "vault:get-store-record",
                                             "vault:save-store-record", "vault:save"};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool call(shell::testing::FakeContext& context, shell::Facility& vault,
          const std::string& operation, Json args) {
  auto answer = context.call(vault, operation, std::move(args));
  if (!answer) std::fprintf(stderr, "vault:%s: %s\n", operation.c_str(), answer.message().c_str());
  return answer.ok();
}

struct VaultTimes {
  double open = 0;
  double save = 0;
};

// A fresh facility, so the open derives its key and reads the snapshot as at a program start.
bool time_vault(shell::testing::FakeContext& context, const std::filesystem::path& folder,
                VaultTimes& times) {
  auto vault =
      shell::make_vault_facility({.salt_path = folder / "salt.txt", .snapshot_folder = folder});
  const std::string path = (folder / "vault.hold").string();
  const auto opened = Clock::now();
  if (!call(context, *vault, "initialize", {{"snapshotPath", path}, {"password", kPassword}})) {
    return false;
  }
  times.open = seconds_since(opened);
  if (!call(context, *vault, "load-client", {{"snapshotPath", path}, {"client", "tolva-helper"}}) ||
      !call(context, *vault, "save-store-record",
            {{"snapshotPath", path},
             {"client", "tolva-helper"},
             {"key", "tolva-api-key"},
             {"value", Json::array({'k', 'e', 'y'})}})) {
    return false;
  }
  const auto saved = Clock::now();
  if (!call(context, *vault, "save", {{"snapshotPath", path}})) return false;
  times.save = seconds_since(saved);
  return true;
}

// The same derivations called bare, with the same parameters.
double time_floor() {
  std::uint8_t salt[32] = {};
  std::uint8_t age_salt[28 + 16] = "age-encryption.org/v1/scrypt";
  std::uint8_t key[32];
  std::uint8_t wrapping_key[32];
  const auto start = Clock::now();
  int failed = argon2id_hash_raw(2, 19456, 1, kPassword, sizeof kPassword - 1, salt, sizeof salt,
                                 key, sizeof key);
  for (int i = 0; i < 2; ++i) {
    failed |= crypto_pwhash_scryptsalsa208sha256_ll(key, sizeof key, age_salt, sizeof age_salt,
                                                    std::uint64_t{1} << 19, 8, 1, wrapping_key,
                                                    sizeof wrapping_key);
  }
  const double seconds = seconds_since(start);
  if (failed != 0) std::fprintf(stderr, "a bare key derivation failed\n");
  return seconds;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  shell::testing::TempDir temp;
  shell::testing::FakeContext context(temp.path(), shell::testing::grant_all(kVaultKeys));
  const std::filesystem::path folder = context.folders().app_data;
  {
    auto vault =
        shell::make_vault_facility({.salt_path = folder / "salt.txt", .snapshot_folder = folder});
    const std::string path = (folder / "vault.hold").string();
    if (!call(context, *vault, "initialize", {{"snapshotPath", path}, {"password", kPassword}}) ||
        !call(context, *vault, "create-client",
              {{"snapshotPath", path}, {"client", "tolva-helper"}}) ||
        !call(context, *vault, "save", {{"snapshotPath", path}})) {
      return 1;
    }
  }

  VaultTimes best{1e9, 1e9};
  double floor = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    VaultTimes times;
    if (!time_vault(context, folder, times)) return 1;
    best.open = std::min(best.open, times.open);
    best.save = std::min(best.save, times.save);
    floor = std::min(floor, time_floor());
  }
  const double ours = best.open + best.save;
  std::printf("vault: open %.3f s, save %.3f s (best of %d)\n", best.open, best.save, kRounds);
  bench::print_row("vault open + save", bench::seconds_text(ours),
                   bench::seconds_text(floor) + " bare Argon2id + 2 scrypt", ours / floor);
  return 0;
}
