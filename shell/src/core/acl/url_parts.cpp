#include "core/acl/url_parts.hpp"

#include <algorithm>
#include <cctype>

#include "shell/text.hpp"

namespace shell::acl {
namespace {

bool is_ambiguous_char(unsigned char c) { return c <= 0x20 || c == 0x7f || c == '\\'; }

bool is_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

std::optional<std::string> normalised_port(std::string_view digits, std::string_view scheme) {
  if (digits.empty()) return std::string{};
  if (digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  const auto number = std::stoul(std::string(digits));
  if (number > 65535) return std::nullopt;
  std::string port = std::to_string(number);
  if (port == default_port(scheme)) return std::string{};
  return port;
}

// Splits "[userinfo@]host[:port]"; false when the host or port is malformed.
bool split_authority(std::string_view authority, UrlParts& parts) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return false;
    if (!after.empty()) port = after.substr(1);
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() && parts.scheme != "file") return false;
  const auto normalised = normalised_port(port, parts.scheme);
  if (!normalised) return false;
  parts.host = text::ascii_lower(host);
  parts.port = *normalised;
  return true;
}

}  // namespace

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<UrlParts> parse_url(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return is_ambiguous_char(c); })) {
    return std::nullopt;
  }
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || !is_scheme(url.substr(0, colon))) return std::nullopt;
  UrlParts parts;
  parts.scheme = text::ascii_lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = std::min(rest.find_first_of("/?#"), rest.size());
    parts.has_authority = true;
    if (!split_authority(rest.substr(0, end), parts)) return std::nullopt;
    rest.remove_prefix(end);
  } else if (is_special_scheme(parts.scheme)) {
    return std::nullopt;
  }

  const auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  parts.path = std::string(rest);
  if (parts.path.empty() && is_special_scheme(parts.scheme)) parts.path.assign(1, '/');
  return parts;
}

}  // namespace shell::acl
