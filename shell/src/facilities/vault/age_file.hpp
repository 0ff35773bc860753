// age v1 files encrypted to a passphrase: one scrypt recipient stanza wrapping a random file key,
// the header MAC, then the chunked payload.
#pragma once

#include "facilities/vault/secret_bytes.hpp"
#include "shell/result.hpp"

namespace shell::vault {

// Fails only when scrypt can't run (its memory can't be had).
Result<Bytes> age_encrypt(ByteView plaintext, ByteView passphrase, int work_factor);

// Fails with the kind of failure as the text: "UnknownFormat", "UnsupportedAgeVersion",
// "UnsupportedAgeRecipient", "BadAgeFormat", "WorkFactorTooBig { required: R, allowed: A }",
// "BadFileKey", "BadHeaderMac", "BadChunk" or "BufferBadLength".
Result<SecretBytes> age_decrypt(ByteView file, ByteView passphrase, int max_work_factor);

}  // namespace shell::vault
