// A strict split of a URL into the components that URL patterns compare.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell::acl {

struct UrlParts {
  std::string scheme;  // lower case
  bool has_authority = false;
  std::string host;      // lower case; empty without an authority
  std::string port;      // decimal, empty for the scheme's default port
  std::string path;      // "/" at least for the special schemes
  std::string query;     // without "?"
  std::string fragment;  // without "#"
};

bool is_special_scheme(std::string_view scheme);

// "80" for http, "443" for https...; empty when the scheme has none.
std::string_view default_port(std::string_view scheme);

// nullopt for anything that parsers could read differently: white space, control characters,
// backslashes, a special scheme without "//" and a host, or a malformed port.
std::optional<UrlParts> parse_url(std::string_view url);

}  // namespace shell::acl
