// The encrypted vault: clients with key-value stores, kept in one snapshot file per vault and
// encrypted under a key derived from the page's password and an installation-wide salt file.
#pragma once

#include <filesystem>
#include <memory>

#include "shell/facility.hpp"

namespace shell {

struct VaultFacilityOptions {
  // The salt file of every key derivation; created with 32 random bytes when missing.
  std::filesystem::path salt_path;
  // scrypt work factor of the snapshots written. Tests lower it to keep saves cheap; readers
  // accept any factor up to 23.
  int write_work_factor = 19;
  // Snapshots are opened and saved only below this folder, links resolved; any other snapshot
  // path is refused with "forbidden path: {path}". Empty refuses every path.
  std::filesystem::path snapshot_folder;
};

std::unique_ptr<Facility> make_vault_facility(VaultFacilityOptions options);

}  // namespace shell
