// The files of the folder being packed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace pack_assets {

struct SourceFile {
  std::string key;  // "/" + path relative to the folder, with "/" separators
  std::vector<std::uint8_t> bytes;
};

// Every regular file below the folders, sorted by key; a key found in two folders is an error.
shell::Result<std::vector<SourceFile>> read_source_files(
    const std::vector<std::filesystem::path>& dirs);

// Accepts "index.html" as well as "/index.html".
std::string page_key(std::string_view page);

const SourceFile* find_file(const std::vector<SourceFile>& files, std::string_view key);

std::string_view as_text(const SourceFile& file);

}  // namespace pack_assets
