#include "facilities/http/utf8_text.hpp"

#include <cstdint>

#include "shell/text.hpp"

namespace shell::http {
namespace {

std::string latin1_to_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto code = static_cast<std::uint8_t>(c);
    if (code < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

}  // namespace

std::string utf8_text(std::string_view bytes) {
  return text::is_utf8(bytes) ? std::string(bytes) : latin1_to_utf8(bytes);
}

}  // namespace shell::http
