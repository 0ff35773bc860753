// Lexical operations on POSIX paths, with the conventions of Node's "path" module (which the
// page's developers know); nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell::posix_path {

// The parts joined with "/" as plain text: nothing is normalised, so "a/" and "b" give "a//b".
std::string join(const std::vector<std::string>& parts);
// "." and empty components removed, ".." folded (kept at the front of a relative path, dropped
// at the root); a trailing "/" is kept; "" gives ".".
std::string normalize(std::string_view path);
// The last component, trailing "/" ignored; `suffix` is cut off when it ends the name and is not
// the whole name.
std::string basename(std::string_view path, std::string_view suffix = {});
// Everything before the last component: "." for a bare name, "/" for the root.
std::string dirname(std::string_view path);
// The last component from its last "." on; empty when that "." is its first character or absent.
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
// The parts taken right to left until one is absolute, over the absolute folder `base`;
// normalised, without a trailing "/".
std::string resolve(const std::vector<std::string>& parts, std::string_view base);

}  // namespace shell::posix_path
