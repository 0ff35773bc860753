// The page's request description, checked before anything reaches libcurl: libcurl writes
// methods and header lines as given, so a line break in one would forge further headers.
#include "facilities/http/page_request.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace shell::http {
namespace {

bool is_token_char(unsigned char c) {
  constexpr std::string_view kSeparators = "!#$%&'*+-.^_`|~";
  return std::isalnum(c) || kSeparators.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
}

bool is_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The methods fetch normalises to upper case; any other token is kept as written.
std::string normalised_method(std::string method) {
  constexpr std::array<std::string_view, 7> kNormalised = {"DELETE", "GET",  "HEAD", "OPTIONS",
                                                           "PATCH",  "POST", "PUT"};
  for (std::string_view known : kNormalised) {
    if (equals_ignoring_case(method, known)) return std::string(known);
  }
  return method;
}

Result<HeaderList> headers_from_arg(const Invocation& call) {
  auto given = optional_arg<HeaderList>(call, "headers");
  if (!given) return given.error();
  HeaderList headers = given->value_or(HeaderList{});
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return make_error("invalid header name: " + name);
    if (!is_header_value(value)) return make_error("invalid header value for " + name);
  }
  return headers;
}

}  // namespace

bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [name](const auto& header) {
    return equals_ignoring_case(header.first, name);
  });
}

Result<PageRequest> request_from_call(Invocation& call) {
  auto url = arg<std::string>(call, "url");
  if (!url) return url.error();
  if (!call.scope.allows_url(*url)) {
    return make_error("url not allowed on the configured scope: " + *url);
  }
  auto method = optional_arg<std::string>(call, "method");
  if (!method) return method.error();
  std::string verb = normalised_method(method->value_or("GET"));
  if (!is_token(verb)) return make_error("invalid HTTP method: " + verb);
  auto headers = headers_from_arg(call);
  if (!headers) return headers.error();
  return PageRequest{std::move(verb), std::move(url).value(), std::move(headers).value(),
                     std::move(call.payload.body)};
}

}  // namespace shell::http
