// Command line of the asset packer.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace pack_assets {

struct PackOptions {
  std::vector<std::filesystem::path> dirs;  // packed together, as if one folder
  std::filesystem::path output;  // the generated source; the blobs go to the same name with ".bin"
  std::string symbol;            // possibly qualified, e.g. "tolva::main_assets"
  std::vector<std::string> script_hash_globs;    // files whose hash applies to every page
  std::vector<std::string> style_inline_pages;   // pages whose inline styles apply to every page
  std::vector<std::string> pages;                // pages with an empty list of their own
  std::vector<std::string> page_inline_scripts;  // pages listing their own inline scripts
  std::vector<std::string> page_inline_styles;   // pages listing their own inline styles
};

extern const char* const kUsage;

shell::Result<PackOptions> parse_pack_options(const std::vector<std::string>& args);

}  // namespace pack_assets
