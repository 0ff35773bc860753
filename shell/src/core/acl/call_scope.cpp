/*
 * Answers whether one call's compiled scope allows a path or a URL. An entry passes only when some
 * allow pattern matches and no deny pattern matches, so deny always wins over allow. A null
 * compiled scope or deny_everything refuses everything, and input that cannot be split into
 * components refuses too.
 */
#include <algorithm>

#include "core/acl/compiled_scope.hpp"
#include "shell/acl.hpp"

namespace shell::acl {

CallScope::CallScope(std::shared_ptr<const detail::CompiledScope> compiled)
    : compiled_(std::move(compiled)) {}

// Builds a scope straight from lists without a permission table, resolving the folders the same
// way the Acl constructor does.
CallScope CallScope::from_lists(const ScopeLists& lists, const FolderVariables& folders) {
  const FolderVariables resolved = detail::resolve_folder_variables(folders);
  return CallScope(
      std::make_shared<const detail::CompiledScope>(detail::compile_scope_lists(lists, resolved)));
}

bool CallScope::allows_path(const std::filesystem::path& absolute_normalised) const {
  // An empty allow list also refuses everything, since any_of over nothing is false.
  if (!compiled_ || compiled_->deny_everything) return false;
  // A path that still holds "." or ".." is refused here rather than matched.
  const auto components = path_components(absolute_normalised);
  if (!components) return false;
  const auto matches = [&](const PathPattern& pattern) { return pattern.matches(*components); };
  return std::any_of(compiled_->allow_paths.begin(), compiled_->allow_paths.end(), matches) &&
         std::none_of(compiled_->deny_paths.begin(), compiled_->deny_paths.end(), matches);
}

bool CallScope::allows_url(std::string_view url) const {
  if (!compiled_ || compiled_->deny_everything) return false;
  // Text that does not parse as a URL is refused.
  const auto parts = parse_url(url);
  if (!parts) return false;
  const auto matches = [&](const UrlPattern& pattern) { return pattern.matches(*parts); };
  return std::any_of(compiled_->allow_urls.begin(), compiled_->allow_urls.end(), matches) &&
         std::none_of(compiled_->deny_urls.begin(), compiled_->deny_urls.end(), matches);
}

}  // namespace shell::acl
