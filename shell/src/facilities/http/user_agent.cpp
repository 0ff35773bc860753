#include "facilities/http/user_agent.hpp"

#include <cctype>

namespace shell::http {
namespace {

constexpr std::string_view kShellName = "shell";

// Letters and digits in lower case; every other run of characters becomes one hyphen.
std::string slug(std::string_view name) {
  std::string text;
  bool gap = false;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && std::isalnum(byte)) {
      if (gap && !text.empty()) text += '-';
      text += static_cast<char>(std::tolower(byte));
      gap = false;
    } else {
      gap = true;
    }
  }
  return text;
}

// Version texts may only hold product-token characters.
std::string token(std::string_view text) {
  std::string kept;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && (std::isalnum(byte) || c == '.' || c == '-' || c == '+' || c == '_')) {
      kept += c;
    }
  }
  return kept;
}

}  // namespace

std::string user_agent_for(const Identity& identity) {
  std::string name = slug(identity.product_name);
  if (name.empty()) name = kShellName;
  std::string version = token(identity.version_text);
  return version.empty() ? name : name + "/" + version;
}

}  // namespace shell::http
