/*
 * Compiles path pattern text into parts and matches them against the components of a checked path.
 * A pattern starts at the root or at a folder variable, whose resolved folder becomes literal
 * parts, and the remaining text splits into literal, single-component glob and any-components
 * parts. Matching tracks which prefixes of the components the parts so far can consume, one part
 * at a time. Both sides rely on path_components splitting paths the same way.
 */
#include "core/acl/path_pattern.hpp"

#include <algorithm>

#include "core/acl/glob.hpp"

namespace shell::acl {
namespace {

bool is_hidden(std::string_view component) { return !component.empty() && component[0] == '.'; }

struct SplitPattern {
  std::string_view variable;  // empty for a plain absolute pattern
  std::string_view rest;      // the glob after the variable or the root
};

std::optional<SplitPattern> split_variable(std::string_view pattern) {
  if (pattern.starts_with('/')) return SplitPattern{{}, pattern.substr(1)};
  if (!pattern.starts_with('$')) return std::nullopt;
  const auto slash = pattern.find('/');
  const auto variable = pattern.substr(0, slash);
  const auto rest =
      slash == std::string_view::npos ? std::string_view{} : pattern.substr(slash + 1);
  return SplitPattern{variable, rest};
}

// Empty pieces are dropped, so "a//b/" gives "a" and "b". The loop runs while start <= size so the
// last piece is taken, then ends with start at size + 1.
std::vector<std::string_view> glob_components(std::string_view rest) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= rest.size()) {
    const auto end = std::min(rest.find('/', start), rest.size());
    if (end > start) out.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> path_components(const std::filesystem::path& absolute) {
  if (!absolute.is_absolute()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : absolute.relative_path()) {
    const std::string name = element.string();
    if (name.empty()) continue;  // a trailing separator
    if (name == "." || name == "..") return std::nullopt;
    out.push_back(name);
  }
  return out;
}

std::optional<std::string> path_pattern_fault(std::string_view pattern) {
  const auto split = split_variable(pattern);
  if (!split) return "a path pattern must be absolute or begin with a folder variable";
  if (!split->variable.empty() &&
      std::find(kFolderVariableNames.begin(), kFolderVariableNames.end(), split->variable) ==
          kFolderVariableNames.end()) {
    return "unknown folder variable " + std::string(split->variable);
  }
  for (const auto component : glob_components(split->rest)) {
    if (component == "." || component == "..") return "a path pattern may not hold . or ..";
  }
  return std::nullopt;
}

std::optional<PathPattern> PathPattern::compile(std::string_view pattern,
                                                const FolderVariables& folders) {
  if (path_pattern_fault(pattern)) return std::nullopt;
  const auto split = split_variable(pattern);
  PathPattern out;
  // A variable whose folder is missing or still holds "." or ".." fails the whole pattern.
  if (!split->variable.empty()) {
    const auto folder = folders.folders.find(std::string(split->variable));
    if (folder == folders.folders.end() || !path_components(folder->second)) return std::nullopt;
    out.parts_ = literal_parts(folder->second);
  }
  for (const auto component : glob_components(split->rest)) {
    // "**" counts only as a whole component; "a**" is an ordinary glob within one component.
    const Kind kind = component == "**"                          ? Kind::AnyComponents
                      : component.find('*') != std::string::npos ? Kind::Glob
                                                                 : Kind::Literal;
    out.parts_.push_back({kind, std::string(component)});
  }
  return out;
}

PathPattern PathPattern::exact(const std::filesystem::path& absolute) {
  PathPattern out;
  out.parts_ = literal_parts(absolute);
  return out;
}

PathPattern PathPattern::direct_entries(const std::filesystem::path& folder) {
  PathPattern out = exact(folder);
  // The "*" part does not begin with ".", so dot entries of the folder are not included.
  out.parts_.push_back({Kind::Glob, "*"});
  return out;
}

std::vector<PathPattern::Part> PathPattern::literal_parts(const std::filesystem::path& absolute) {
  std::vector<Part> parts;
  // A relative path yields no parts; the root yields none either and so matches only the root.
  for (auto& component : path_components(absolute).value_or(std::vector<std::string>{})) {
    parts.push_back({Kind::Literal, std::move(component)});
  }
  return parts;
}

// Literal parts match hidden names exactly; glob parts reject them unless the pattern itself
// begins with ".", so "*" refuses ".git" while ".*" accepts it.
bool PathPattern::part_matches(const Part& part, const std::string& component) {
  if (part.kind == Kind::Literal) return part.text == component;
  if (is_hidden(component) && !is_hidden(part.text)) return false;
  return glob_match(part.text, component);
}

// Parts [home, **] against [home] fail, since a trailing "**" needs a component, but succeed
// against [home, a]. With [home, **, x] the path home/.cache/x fails, because "**" stops at a
// hidden component.
bool PathPattern::matches(const std::vector<std::string>& components) const {
  // reachable[j]: the parts seen so far can consume exactly the first j components.
  std::vector<char> reachable(components.size() + 1, 0);
  reachable[0] = 1;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const Part& part = parts_[i];
    const bool trailing = i + 1 == parts_.size();
    std::vector<char> next(components.size() + 1, 0);
    for (std::size_t j = 0; j <= components.size(); ++j) {
      if (!reachable[j]) continue;
      if (part.kind == Kind::AnyComponents) {
        // A non-trailing "**" may consume nothing, keeping j reachable for the next part.
        if (!trailing) next[j] = 1;
        for (std::size_t k = j; k < components.size() && !is_hidden(components[k]); ++k) {
          next[k + 1] = 1;
        }
      } else if (j < components.size() && part_matches(part, components[j])) {
        next[j + 1] = 1;
      }
    }
    reachable = std::move(next);
  }
  // Matches only when the parts consume every component, not just a prefix.
  return reachable[components.size()] != 0;
}

}  // namespace shell::acl
