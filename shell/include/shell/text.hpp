// Small text helpers shared by the shell's parsers.
#pragma once

#include <string>
#include <string_view>

namespace shell::text {

// ASCII letters in lower case; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// Length of the well-formed UTF-8 sequence at the start of `text` (not empty); for an
// ill-formed one, the negated length of its maximal subpart, as the Unicode recommendation for
// U+FFFD substitution counts it.
int utf8_sequence_length(std::string_view text);

bool is_utf8(std::string_view text);

}  // namespace shell::text
