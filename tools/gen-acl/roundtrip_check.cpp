// Compiles the generated table and compares it with the one read from the JSON files.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <vector>

#include "core/acl/permission_set_json.hpp"
#include "shell/acl.hpp"

namespace gen_acl_check {
shell::acl::PermissionTable generated_table();
}

int main() {
  std::vector<std::filesystem::path> files;
  // TOLVA_PERMISSIONS_DIR must be defined at compile time; only files whose extension is exactly
  // ".json" are read.
  for (const auto& entry : std::filesystem::directory_iterator(TOLVA_PERMISSIONS_DIR)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // directory_iterator gives no fixed order, so sorting makes the loaded list the same on every
  // run.
  std::sort(files.begin(), files.end());
  const auto read = shell::acl::load_permission_files(files);
  if (!read) {
    std::cerr << read.message() << "\n";
    return 1;
  }
  // Only PermissionTable's operator== is used; any difference fails with exit code 1.
  if (!(*read == gen_acl_check::generated_table())) {
    std::cerr << "the generated table differs from the permission files\n";
    return 1;
  }
  return 0;
}
