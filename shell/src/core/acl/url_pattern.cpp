#include "core/acl/url_pattern.hpp"

#include <algorithm>
#include <cctype>

#include "core/acl/glob.hpp"
#include "shell/text.hpp"

namespace shell::acl {
namespace {

bool has_unsupported_syntax(std::string_view pattern) {
  return std::any_of(pattern.begin(), pattern.end(), [](unsigned char c) {
    return c <= 0x20 || c == 0x7f || c == '\\' || c == '(' || c == ')' || c == '{' || c == '}';
  });
}

bool is_scheme_pattern(std::string_view scheme) {
  return !scheme.empty() && std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.' || c == '*';
  });
}

}  // namespace

std::optional<UrlPattern> UrlPattern::parse(std::string_view pattern) {
  if (has_unsupported_syntax(pattern)) return std::nullopt;
  const auto colon = pattern.find(':');
  if (colon == std::string_view::npos || !is_scheme_pattern(pattern.substr(0, colon))) {
    return std::nullopt;
  }
  UrlPattern out;
  out.scheme_ = text::ascii_lower(pattern.substr(0, colon));
  std::string_view rest = pattern.substr(colon + 1);

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = std::min(rest.find_first_of("/?#"), rest.size());
    const auto authority = rest.substr(0, end);
    const auto port_colon =
        authority.starts_with('[') ? authority.find(':', authority.find(']')) : authority.find(':');
    const auto host = authority.substr(0, port_colon);
    if (host.empty()) return std::nullopt;
    out.host_ = text::ascii_lower(host);
    if (port_colon != std::string_view::npos) {
      const auto port = authority.substr(port_colon + 1);
      out.port_ = port == default_port(out.scheme_) ? std::string{} : std::string(port);
    }
    rest.remove_prefix(end);
  } else {
    out.host_ = std::string{};
  }
  if (rest.empty()) return out;

  const auto hash = rest.find('#');
  if (hash != std::string_view::npos) out.fragment_ = std::string(rest.substr(hash + 1));
  const auto before_hash = rest.substr(0, hash);
  const auto question = before_hash.find('?');
  if (question != std::string_view::npos) {
    out.query_ = std::string(before_hash.substr(question + 1));
  } else if (out.fragment_) {
    out.query_ = std::string{};
  }
  const auto path = before_hash.substr(0, question);
  if (!path.empty()) {
    out.path_ = std::string(path);
  } else {
    out.path_ = std::string(is_special_scheme(out.scheme_) ? 1 : 0, '/');
  }
  return out;
}

bool UrlPattern::component_matches(const std::optional<std::string>& pattern,
                                   const std::string& value) {
  return !pattern || glob_match(*pattern, value);
}

bool UrlPattern::matches(const UrlParts& url) const {
  return glob_match(scheme_, url.scheme) && component_matches(host_, url.host) &&
         component_matches(port_, url.port) && component_matches(path_, url.path) &&
         component_matches(query_, url.query) && component_matches(fragment_, url.fragment);
}

}  // namespace shell::acl
