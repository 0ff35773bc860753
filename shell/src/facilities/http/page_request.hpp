#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/facility.hpp"

namespace shell::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the page described it.
struct PageRequest {
  std::string method;
  std::string url;
  HeaderList headers;
  std::optional<Bytes> body;
};

// Reads the "fetch" call: `method`, `url`, `headers` ([[name, value], ...]) and the raw body.
// Refuses a URL outside the call's scope, and methods or headers that would not survive as one
// request line and one header line each.
Result<PageRequest> request_from_call(Invocation& call);

// Whether `headers` names `name` (compared without regard to case).
bool has_header(const HeaderList& headers, std::string_view name);

}  // namespace shell::http
