// Standard base64 without padding, decoded strictly: the age header accepts only the canonical
// form of each value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "facilities/vault/secret_bytes.hpp"

namespace shell::vault {

std::string base64_unpadded(ByteView bytes);
// Nothing when `text` holds anything but canonical unpadded base64.
std::optional<Bytes> decode_base64_unpadded(std::string_view text);

}  // namespace shell::vault
