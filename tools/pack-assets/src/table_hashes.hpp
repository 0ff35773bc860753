// The policy hashes a packed table carries.
#pragma once

#include <string>
#include <vector>

#include "pack_options.hpp"
#include "shell/result.hpp"
#include "source_files.hpp"

namespace pack_assets {

struct PageHashList {
  std::string page;  // key
  std::vector<std::string> script_hashes;
  std::vector<std::string> style_hashes;
};

struct TableHashes {
  std::vector<std::string> global_script_hashes;
  std::vector<std::string> global_style_hashes;
  std::vector<PageHashList> pages;  // in the order the options first name them
};

shell::Result<TableHashes> compute_table_hashes(const PackOptions& options,
                                                const std::vector<SourceFile>& files);

}  // namespace pack_assets
