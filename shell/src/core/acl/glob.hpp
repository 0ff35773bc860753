// The one wildcard used by labels, path components and URL components.
#pragma once

#include <string_view>

namespace shell::acl {

// "*" matches any run of characters (possibly empty); every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace shell::acl
