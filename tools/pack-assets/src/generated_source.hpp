// Writing a packed table as a C++ source plus the blob file it embeds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.hpp"
#include "source_files.hpp"
#include "table_hashes.hpp"

namespace pack_assets {

struct PackedTable {
  std::string symbol;
  std::vector<std::string> keys;                      // sorted
  std::vector<std::vector<std::uint8_t>> compressed;  // one per key
  TableHashes hashes;
};

std::string cpp_string_literal(std::string_view text);

// The source text; blob_path is the file its assembler directive includes.
std::string generated_source(const PackedTable& table, const std::filesystem::path& blob_path);

// Writes the blob next to the source (same name, ".bin") and then the source, each atomically.
shell::Status write_packed_table(const PackedTable& table, const std::filesystem::path& output);

}  // namespace pack_assets
