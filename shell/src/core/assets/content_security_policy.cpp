// Completing a page's content security policy with its nonces, hashes and the isolation origin.
#include <algorithm>

#include "shell/assets.hpp"

namespace shell {
namespace {

constexpr std::string_view kWhitespace = " \t\n\r\f";
constexpr std::string_view kSelf = "'self'";

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  while (true) {
    const auto start = text.find_first_not_of(kWhitespace);
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const auto end = std::min(text.find_first_of(kWhitespace), text.size());
    words.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return words;
}

std::vector<std::string>& directive_sources(PolicyDirectives& directives, std::string_view name) {
  auto it = std::find_if(directives.begin(), directives.end(),
                         [name](const auto& directive) { return directive.first == name; });
  if (it != directives.end()) return it->second;
  return directives.emplace_back(std::string(name), std::vector<std::string>{}).second;
}

void append_unique(std::vector<std::string>& sources, std::string_view source) {
  if (std::find(sources.begin(), sources.end(), source) == sources.end()) {
    sources.emplace_back(source);
  }
}

// Nonces and hashes allow only what they name, so "'self'" goes first lest a directive created
// or narrowed here block the page's own files.
void add_script_like_sources(PolicyDirectives& directives, std::string_view name,
                             const std::vector<std::string>& nonces,
                             const std::vector<std::string>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  auto& sources = directive_sources(directives, name);
  append_unique(sources, kSelf);
  sources.insert(sources.end(), nonces.begin(), nonces.end());
  sources.insert(sources.end(), hashes.begin(), hashes.end());
}

}  // namespace

PolicyDirectives parse_csp(std::string_view policy) {
  PolicyDirectives directives;
  while (!policy.empty()) {
    const auto end = std::min(policy.find(';'), policy.size());
    auto words = split_words(policy.substr(0, end));
    policy.remove_prefix(std::min(end + 1, policy.size()));
    if (words.empty()) continue;
    std::string name = std::move(words.front());
    words.erase(words.begin());
    const bool seen =
        std::any_of(directives.begin(), directives.end(),
                    [&name](const auto& directive) { return directive.first == name; });
    if (!seen) directives.emplace_back(std::move(name), std::move(words));
  }
  return directives;
}

std::string format_csp(const PolicyDirectives& directives) {
  std::string text;
  for (const auto& [name, sources] : directives) {
    if (!text.empty()) text += "; ";
    text += name;
    for (const auto& source : sources) {
      text += ' ';
      text += source;
    }
  }
  return text;
}

std::string complete_csp(std::string_view policy, const PolicyAdditions& additions) {
  auto directives = parse_csp(policy);
  add_script_like_sources(directives, "script-src", additions.script_nonces,
                          additions.script_hashes);
  add_script_like_sources(directives, "style-src", additions.style_nonces, additions.style_hashes);
  if (!additions.isolation_origin.empty()) {
    append_unique(directive_sources(directives, "default-src"), additions.isolation_origin);
  }
  return format_csp(directives);
}

}  // namespace shell
