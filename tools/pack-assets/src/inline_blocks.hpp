// The inline <script> and <style> texts of an HTML page, as a browser hashes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pack_assets {

struct InlineBlocks {
  std::vector<std::string> scripts;  // scripts without a src attribute
  std::vector<std::string> styles;
};

InlineBlocks find_inline_blocks(std::string_view html);

}  // namespace pack_assets
