/*
 * Checks a caller's path text against a call's scope and yields the path the operation should use.
 * The fully link-resolved path must be allowed, and, when the last component is itself a link, so
 * must the link's own location.
 */
#include <string>

#include "core/acl/link_resolution.hpp"
#include "shell/acl.hpp"

namespace shell::acl {
namespace {

// Refuses empty text, text holding NUL, and relative paths; "/a/b/" becomes "/a/b", while "/"
// stays as it is.
std::optional<std::filesystem::path> normalised_absolute(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::filesystem::path path(text);
  if (!path.is_absolute()) return std::nullopt;
  path = path.lexically_normal();
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();  // "/a/b/"
  return path;
}

}  // namespace

std::optional<std::filesystem::path> scoped_path(const CallScope& scope, std::string_view text) {
  const auto lexical = normalised_absolute(text);
  if (!lexical) return std::nullopt;
  const auto fully_resolved = resolve_links(*lexical);
  if (!fully_resolved || !scope.allows_path(*fully_resolved)) return std::nullopt;
  if (!lexical->has_relative_path()) return fully_resolved;  // the root itself

  // The final component stays unresolved, so an operation on a link acts on the link.
  const auto folder = resolve_links(lexical->parent_path());
  if (!folder) return std::nullopt;
  std::filesystem::path own = *folder / lexical->filename();
  // For /ok/ln pointing to /x/f, both /x/f and /ok/ln must be allowed; the returned path is /ok/ln
  // with its folder resolved.
  if (own != *fully_resolved && !scope.allows_path(own)) return std::nullopt;
  return own;
}

Result<std::filesystem::path> check_fs_path(const CallScope& scope, std::string_view path) {
  auto checked = scoped_path(scope, path);
  if (!checked) return make_error("forbidden path: " + std::string(path));
  return std::move(*checked);
}

}  // namespace shell::acl
