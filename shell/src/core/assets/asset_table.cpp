// Lookup in a generated asset table; entries come sorted by key from the packer.
#include <algorithm>

#include "shell/assets.hpp"

namespace shell {

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it =
      std::lower_bound(entries.begin(), entries.end(), key,
                       [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
  if (it == entries.end() || it->key != key) return nullptr;
  return &*it;
}

const PageHashes* AssetTable::find_page(std::string_view key) const {
  auto it = std::find_if(pages.begin(), pages.end(),
                         [key](const PageHashes& page) { return page.page == key; });
  return it == pages.end() ? nullptr : &*it;
}

}  // namespace shell
