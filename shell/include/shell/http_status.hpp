// Reason phrases of the registered HTTP status codes.
#pragma once

#include <string_view>

namespace shell::http {

// The standard reason phrase of an HTTP status code; empty for a code without one.
std::string_view status_text(long code);

}  // namespace shell::http
