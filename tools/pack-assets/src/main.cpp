// pack-assets: packs every file of a folder into a generated C++ asset table (see CMakeLists.txt).
#include <cstdio>

#include "compress.hpp"
#include "generated_source.hpp"
#include "pack_options.hpp"
#include "source_files.hpp"
#include "table_hashes.hpp"

namespace {

// Hashes are computed before compression, so a misnamed page or glob fails before the slow
// compression runs.
shell::Status pack(const pack_assets::PackOptions& options) {
  auto files = pack_assets::read_source_files(options.dirs);
  if (!files) return files.error();
  auto hashes = pack_assets::compute_table_hashes(options, *files);
  if (!hashes) return hashes.error();
  auto compressed = pack_assets::compress_all(*files);
  if (!compressed) return compressed.error();

  // keys is filled from the same sorted files that compress_all walked, so keys[i] pairs with
  // compressed[i].
  pack_assets::PackedTable table{options.symbol, {}, std::move(*compressed), std::move(*hashes)};
  for (const auto& file : *files) table.keys.push_back(file.key);
  return pack_assets::write_packed_table(table, options.output);
}

}  // namespace

int main(int argc, char** argv) {
  auto options = pack_assets::parse_pack_options({argv + 1, argv + argc});
  if (!options) {
    // Exit code 2 means a bad command line and also prints the usage; 1 means packing itself
    // failed.
    std::fprintf(stderr, "pack-assets: %s\n%s", options.message().c_str(), pack_assets::kUsage);
    return 2;
  }
  if (auto packed = pack(*options); !packed) {
    std::fprintf(stderr, "pack-assets: %s\n", packed.message().c_str());
    return 1;
  }
  return 0;
}
