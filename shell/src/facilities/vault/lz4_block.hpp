// The LZ4 block format with no frame and no stored size. liblz4 compresses; its decoder needs the
// output size up front, so the decoder here grows its output as the sequences ask.
#pragma once

#include "facilities/vault/secret_bytes.hpp"
#include "shell/result.hpp"

namespace shell::vault {

SecretBytes lz4_compress_block(ByteView input);

// Sequences are read until the input is used up; the last may end right after its literals.
// Fails with "Unexpected End" for a sequence cut short and "Invalid Duplicate" for a match
// offset of 0 or beyond the output so far.
Result<SecretBytes> lz4_decompress_block(ByteView input);

}  // namespace shell::vault
