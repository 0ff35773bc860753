#include "facilities/http/header_line.hpp"

#include <algorithm>
#include <cctype>

#include "facilities/http/utf8_text.hpp"

namespace shell::http {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::string lower_case(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool is_status_line(std::string_view line) { return line.starts_with("HTTP/"); }

// An obsolete folded line continues the previous header's value.
bool is_continuation(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

}  // namespace

void add_header_line(std::string_view line, HeaderList& headers) {
  if (is_status_line(line)) {
    headers.clear();
    return;
  }
  if (is_continuation(line)) {
    std::string_view more = trim(line);
    if (!headers.empty() && !more.empty()) {
      headers.back().second += ' ';
      headers.back().second += utf8_text(more);
    }
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return;
  headers.emplace_back(utf8_text(lower_case(trim(line.substr(0, colon)))),
                       utf8_text(trim(line.substr(colon + 1))));
}

}  // namespace shell::http
