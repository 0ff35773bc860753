// Describing the ZIP reader's failures: "invalid Zip archive: …", "unsupported Zip archive: …"
// or "i/o error: …".
#pragma once

#include <zip.h>

#include <string>

namespace tolva {

inline constexpr const char* kPasswordRequired = "Password required to decrypt file";
inline constexpr const char* kMethodNotSupported = "Compression method not supported";

std::string describe_zip_error(zip_error_t* error);

// "unsupported Zip archive: " followed by `detail`.
std::string unsupported_archive(const std::string& detail);

// The cause of a failed read of an entry's data ("Invalid checksum" for a CRC-32 mismatch).
std::string describe_entry_read_error(zip_error_t* error);

}  // namespace tolva
