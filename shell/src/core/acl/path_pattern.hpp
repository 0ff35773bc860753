// Glob patterns over absolute paths, compared component by component.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.hpp"

namespace shell::acl {

// The components of an absolute, normalised path below the root; nullopt for a relative path
// or one that still holds "." or "..".
std::optional<std::vector<std::string>> path_components(const std::filesystem::path& absolute);

// Why a path pattern is unusable before any variable is resolved, or nullopt when it is fine:
// it must be absolute or begin with a known folder variable, and hold no "." or ".." component.
std::optional<std::string> path_pattern_fault(std::string_view pattern);

// "*" matches a run of characters within one component, "**" any number of whole components
// (none included, except that a trailing "**" needs at least one: a folder is not its own
// content), and a component beginning with "." is matched only by a pattern component that
// itself begins with ".". Folder variables and literal folders match literally.
class PathPattern {
 public:
  // nullopt when the pattern is faulty or its folder variable is not among `folders`.
  static std::optional<PathPattern> compile(std::string_view pattern,
                                            const FolderVariables& folders);
  static PathPattern exact(const std::filesystem::path& absolute);
  static PathPattern direct_entries(const std::filesystem::path& folder);

  bool matches(const std::vector<std::string>& components) const;

 private:
  enum class Kind { Literal, Glob, AnyComponents };
  struct Part {
    Kind kind;
    std::string text;
  };

  static std::vector<Part> literal_parts(const std::filesystem::path& absolute);
  static bool part_matches(const Part& part, const std::string& component);

  std::vector<Part> parts_;
};

}  // namespace shell::acl
