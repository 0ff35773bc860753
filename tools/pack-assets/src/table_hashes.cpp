// Hashes of the files and inline blocks that the options name. Every name must match something:
// a hash that silently went missing would only show as a page blocked by its own policy.
#include "table_hashes.hpp"

#include <fnmatch.h>

#include <algorithm>

#include "inline_blocks.hpp"
#include "shell/assets.hpp"

namespace pack_assets {
namespace {

shell::Result<const SourceFile*> require_file(const std::vector<SourceFile>& files,
                                              std::string_view page) {
  const SourceFile* file = find_file(files, page_key(page));
  // Both the lookup and the message use the normalized key, so the error shows "/index.html" even
  // when "index.html" was given.
  if (file == nullptr) return shell::make_error("no such file in the folder: " + page_key(page));
  return file;
}

shell::Status add_glob_hashes(const std::vector<SourceFile>& files, const std::string& pattern,
                              std::vector<std::string>& hashes) {
  const std::string key_pattern = page_key(pattern);
  std::size_t matched = 0;
  for (const auto& file : files) {
    if (fnmatch(key_pattern.c_str(), file.key.c_str(), FNM_PATHNAME) == 0) {
      hashes.push_back(shell::csp_hash_source(file.bytes));
      ++matched;
    }
  }
  if (matched == 0) return shell::make_error("no file matches " + key_pattern);
  return {};
}

enum class BlockKind { kScript, kStyle };

shell::Status add_inline_hashes(const std::vector<SourceFile>& files, const std::string& page,
                                BlockKind kind, std::vector<std::string>& hashes) {
  auto file = require_file(files, page);
  if (!file) return file.error();
  const InlineBlocks blocks = find_inline_blocks(as_text(**file));
  // Only the requested block kind is hashed; a page lacking that kind fails even if it has the
  // other one.
  const auto& texts = kind == BlockKind::kScript ? blocks.scripts : blocks.styles;
  if (texts.empty()) {
    return shell::make_error(std::string("no inline ") +
                             (kind == BlockKind::kScript ? "<script>" : "<style>") + " in " +
                             page_key(page));
  }
  // One hash per inline block, in page order, each over the newline-normalized text that
  // find_inline_blocks returns.
  for (const auto& text : texts) hashes.push_back(shell::csp_hash_source(text));
  return {};
}

// Finds or appends the entry by normalized key, so "index.html" and "/index.html" share one entry.
// The reference points into hashes.pages and an append can invalidate it, so callers must not hold
// it across another page_entry call.
PageHashList& page_entry(TableHashes& hashes, const std::string& page) {
  const std::string key = page_key(page);
  auto it = std::find_if(hashes.pages.begin(), hashes.pages.end(),
                         [&key](const PageHashList& entry) { return entry.page == key; });
  if (it != hashes.pages.end()) return *it;
  return hashes.pages.emplace_back(PageHashList{key, {}, {}});
}

}  // namespace

shell::Result<TableHashes> compute_table_hashes(const PackOptions& options,
                                                const std::vector<SourceFile>& files) {
  TableHashes hashes;
  // Global hashes are gathered first; any failing name stops the whole computation and no partial
  // hashes are returned.
  for (const auto& pattern : options.script_hash_globs) {
    if (auto added = add_glob_hashes(files, pattern, hashes.global_script_hashes); !added) {
      return added.error();
    }
  }
  for (const auto& page : options.style_inline_pages) {
    if (auto added = add_inline_hashes(files, page, BlockKind::kStyle, hashes.global_style_hashes);
        !added) {
      return added.error();
    }
  }
  // --page entries are created first, so they lead the page order; their lists stay empty unless a
  // later inline flag fills them.
  for (const auto& page : options.pages) {
    if (auto file = require_file(files, page); !file) return file.error();
    page_entry(hashes, page);
  }
  for (const auto& page : options.page_inline_scripts) {
    // The entry is created before the page is checked; on failure the whole TableHashes is
    // discarded, so the stray entry does no harm.
    auto& entry = page_entry(hashes, page);
    if (auto added = add_inline_hashes(files, page, BlockKind::kScript, entry.script_hashes);
        !added) {
      return added.error();
    }
  }
  // A page named by both inline flags gets one entry holding both lists.
  for (const auto& page : options.page_inline_styles) {
    auto& entry = page_entry(hashes, page);
    if (auto added = add_inline_hashes(files, page, BlockKind::kStyle, entry.style_hashes);
        !added) {
      return added.error();
    }
  }
  return hashes;
}

}  // namespace pack_assets
