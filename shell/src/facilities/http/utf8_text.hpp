#pragma once

#include <string>
#include <string_view>

namespace shell::http {

// `bytes` when they are valid UTF-8, else each byte read as ISO-8859-1 (the historical charset of
// header fields), so every header can travel to the page as JSON text.
std::string utf8_text(std::string_view bytes);

}  // namespace shell::http
