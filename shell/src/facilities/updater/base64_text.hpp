#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell::updater {

// Standard padded base64; line breaks in `text` are skipped when `skip_line_breaks` is set (the
// `base64` tool wraps its output). Nothing for any other character or a truncated text.
std::optional<std::string> decode_base64(std::string_view text, bool skip_line_breaks);

}  // namespace shell::updater
