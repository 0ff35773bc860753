// From an entry's name to the relative path it is written to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

// The parts of an entry name: split at "/" and "\", empty and ".." parts dropped, "." kept.
// None for a folder entry (the name ends with a separator) or a name with no part left.
std::optional<std::vector<std::string>> entry_path_parts(std::string_view name);

// The parts joined with "/", as the command answers them.
std::string join_parts(const std::vector<std::string>& parts);

// `bytes` with each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tolva
