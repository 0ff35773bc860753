// Brotli compression of the packed files.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "shell/result.hpp"
#include "source_files.hpp"

namespace pack_assets {

shell::Result<std::vector<std::uint8_t>> brotli_compress(std::string_view key,
                                                         const std::vector<std::uint8_t>& bytes);

// One result per file, in order; the files are compressed in parallel since quality 11 is slow.
shell::Result<std::vector<std::vector<std::uint8_t>>> compress_all(
    const std::vector<SourceFile>& files);

}  // namespace pack_assets
