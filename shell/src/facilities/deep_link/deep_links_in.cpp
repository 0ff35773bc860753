// Picking the deep links out of a launch's arguments.
#include <algorithm>
#include <cctype>
#include <optional>

#include "shell/facilities/deep_link.hpp"
#include "shell/text.hpp"

namespace shell {
namespace {

// The scheme of a URL text in lower case ("scheme:" with ALPHA *( ALPHA / DIGIT / "+" / "-" /
// "." )), or nothing for a text that does not start with one (a file name, an option).
std::optional<std::string> url_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
  const bool valid = std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
  if (!valid) return std::nullopt;
  return text::ascii_lower(scheme);
}

std::string bare_scheme(std::string_view configured) {
  while (!configured.empty() && (configured.back() == '/' || configured.back() == ':')) {
    configured.remove_suffix(1);
  }
  return text::ascii_lower(configured);
}

}  // namespace

std::vector<std::string> deep_links_in(const std::vector<std::string>& args,
                                       const std::vector<std::string>& schemes) {
  std::vector<std::string> wanted;
  for (const auto& scheme : schemes) wanted.push_back(bare_scheme(scheme));
  std::vector<std::string> links;
  for (const auto& text : args) {
    const auto scheme = url_scheme(text);
    if (scheme && std::find(wanted.begin(), wanted.end(), *scheme) != wanted.end()) {
      links.push_back(text);
    }
  }
  return links;
}

}  // namespace shell
