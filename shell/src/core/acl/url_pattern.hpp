// URL patterns: the literal-and-wildcard subset of URL-pattern syntax.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/acl/url_parts.hpp"

namespace shell::acl {

// "scheme://host:port/path?query#fragment", where "*" (or "**") in a component matches any run
// of characters. A component the pattern leaves off at its end matches anything, so
// "https://**" and "https://*" match every HTTPS URL and "http://*:**" every HTTP URL on any
// port; a pattern without "//" ("mailto:*") matches only URLs without an authority. Named
// groups, regular expressions and modifiers are not supported.
class UrlPattern {
 public:
  static std::optional<UrlPattern> parse(std::string_view pattern);

  bool matches(const UrlParts& url) const;

 private:
  static bool component_matches(const std::optional<std::string>& pattern,
                                const std::string& value);

  std::string scheme_;
  std::optional<std::string> host_;  // nullopt: any
  std::optional<std::string> port_;
  std::optional<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace shell::acl
