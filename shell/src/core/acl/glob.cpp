/*
 * Matches one star at a time with backtracking to the latest star only: on a mismatch that star
 * swallows one more character and matching resumes after it. For "a*b" against "axxb", the star
 * swallows "x", then "xx", and "b" matches.
 */
#include "core/acl/glob.hpp"

namespace shell::acl {

bool glob_match(std::string_view pattern, std::string_view text) {
  constexpr auto npos = std::string_view::npos;
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t last_star = npos;  // backtrack point: the star may swallow one more character
  std::size_t swallowed_to = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      last_star = p++;
      swallowed_to = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (last_star != npos) {
      p = last_star + 1;
      t = ++swallowed_to;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace shell::acl
