#include "facilities/updater/base64_text.hpp"

#include <sodium.h>

namespace shell::updater {

std::optional<std::string> decode_base64(std::string_view text, bool skip_line_breaks) {
  std::string decoded(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  int failed = sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                                 text.data(), text.size(), skip_line_breaks ? "\r\n" : nullptr,
                                 &length, &end, sodium_base64_VARIANT_ORIGINAL);
  if (failed != 0 || end != text.data() + text.size()) return std::nullopt;
  decoded.resize(length);
  return decoded;
}

}  // namespace shell::updater
