// The permission set as the program ships it, read from permissions/*.json.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/acl/permission_set_json.hpp"

namespace shell::testing {

// Collects only the .json files directly inside the source tree's permissions folder and sorts
// them by path, so the load order does not depend on the directory listing's order.
inline acl::PermissionTable shipped_permission_table() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(TOLVA_SOURCE_DIR) / "permissions")) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  auto table = acl::load_permission_files(files);
  // A load failure fails the test without aborting it, and the caller then gets an empty table.
  if (!table) ADD_FAILURE() << table.message();
  return table ? *table : acl::PermissionTable{};
}

}  // namespace shell::testing
