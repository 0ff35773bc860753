#pragma once

#include <string_view>

#include "facilities/http/page_request.hpp"

namespace shell::http {

// Adds one raw response header line, as libcurl delivers it, to `headers`. A status line begins
// another response (an interim one or a redirect's target), so it clears what was collected.
void add_header_line(std::string_view line, HeaderList& headers);

}  // namespace shell::http
