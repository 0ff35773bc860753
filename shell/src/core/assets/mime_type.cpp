// MIME types of served assets: the content's signature first, then the path's extension.
#include <algorithm>
#include <array>

#include "shell/assets.hpp"

namespace shell {
namespace {

struct Signature {
  std::string_view magic;
  std::string_view mime;
};

// Only the font formats the interface ships are told by their content; every other type comes
// from the path, so text that begins like another format ("true", "OTTO", "GIF89a") stays text.
constexpr std::array kSignatures{
    Signature{"wOFF", "application/font-woff"},
    Signature{"wOF2", "application/font-woff"},
    Signature{std::string_view("\x00\x01\x00\x00", 4), "application/font-sfnt"},
};

struct Extension {
  std::string_view extension;
  std::string_view mime;
};

constexpr std::array kExtensions{
    Extension{"css", "text/css"},
    Extension{"js", "text/javascript"},
    Extension{"html", "text/html"},
    Extension{"json", "application/json"},
    Extension{"svg", "image/svg+xml"},
    Extension{"ico", "image/vnd.microsoft.icon"},
    Extension{"bin", "application/octet-stream"},
};

constexpr std::string_view kDefaultMime = "text/html";

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin(),
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

}  // namespace

std::optional<std::string_view> sniff_mime_type(std::span<const std::uint8_t> bytes) {
  for (const auto& signature : kSignatures) {
    if (starts_with(bytes, signature.magic)) return signature.mime;
  }
  return std::nullopt;
}

std::string_view mime_type_for_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return kDefaultMime;
  const auto extension = path.substr(dot + 1);
  for (const auto& entry : kExtensions) {
    if (entry.extension == extension) return entry.mime;
  }
  return kDefaultMime;
}

std::string_view mime_type_for(std::string_view path, std::span<const std::uint8_t> bytes) {
  if (!path.ends_with(".svg")) {
    if (auto sniffed = sniff_mime_type(bytes)) return *sniffed;
  }
  return mime_type_for_extension(path);
}

}  // namespace shell
