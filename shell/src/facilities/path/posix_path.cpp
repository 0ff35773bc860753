#include "facilities/path/posix_path.hpp"

namespace shell::posix_path {
namespace {

// The components of `path` with "." and empty ones dropped and ".." folded into its parent;
// a ".." with nothing before it is kept only where the path may climb (relative paths).
std::vector<std::string_view> folded_components(std::string_view path, bool keep_leading_parents) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (keep_leading_parents) {
        out.push_back(part);
      }
      continue;
    }
    out.push_back(part);
  }
  return out;
}

std::string joined(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::string_view without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing_separator = path.back() == '/';
  std::string body = joined(folded_components(path, !absolute));
  if (body.empty()) {
    if (absolute) return "/";
    return trailing_separator ? "./" : ".";
  }
  if (trailing_separator) body += '/';
  return absolute ? "/" + body : body;
}

std::string basename(std::string_view path, std::string_view suffix) {
  path = without_trailing_separators(path);
  if (path == "/") return "";
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) {
    name.remove_suffix(suffix.size());
  }
  return std::string(name);
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = without_trailing_separators(path);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view folder = path.substr(0, slash);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  return folder.empty() ? "/" : std::string(folder);
}

std::string extname(std::string_view path) {
  const std::string name = basename(path);
  if (name == "..") return "";
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot);
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string resolve(const std::vector<std::string>& parts, std::string_view base) {
  std::string combined;
  bool reached_absolute = false;
  for (auto it = parts.rbegin(); it != parts.rend() && !reached_absolute; ++it) {
    if (it->empty()) continue;
    combined = combined.empty() ? *it : *it + "/" + combined;
    reached_absolute = is_absolute(*it);
  }
  if (!reached_absolute)
    combined = combined.empty() ? std::string(base) : std::string(base) + "/" + combined;
  return "/" + joined(folded_components(combined, false));
}

}  // namespace shell::posix_path
