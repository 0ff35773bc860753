/*
 * Turns scope lists into compiled path and URL patterns and combines compiled scopes. Allow
 * entries that fail to compile are dropped, while deny entries that fail set deny_everything, so a
 * broken entry can only narrow a scope. Merging appends all four lists and ORs deny_everything, so
 * a merge never removes a deny.
 */
#include "core/acl/compiled_scope.hpp"

#include "core/acl/link_resolution.hpp"

namespace shell::acl::detail {
namespace {

template <class T>
void append(std::vector<T>& into, const std::vector<T>& from) {
  into.insert(into.end(), from.begin(), from.end());
}

// Adds one entry to the path or URL list; false when it does not compile.
bool compile_entry(const ScopeEntry& entry, const FolderVariables& resolved,
                   std::vector<PathPattern>& paths, std::vector<UrlPattern>& urls) {
  // Every kind other than Path is compiled as a URL pattern.
  if (entry.kind == ScopeKind::Path) {
    auto pattern = PathPattern::compile(entry.pattern, resolved);
    if (pattern) paths.push_back(std::move(*pattern));
    return pattern.has_value();
  }
  auto pattern = UrlPattern::parse(entry.pattern);
  if (pattern) urls.push_back(std::move(*pattern));
  return pattern.has_value();
}

}  // namespace

void CompiledScope::merge(const CompiledScope& other) {
  // Order within the lists does not matter: matching asks only whether any pattern matches.
  append(allow_paths, other.allow_paths);
  append(deny_paths, other.deny_paths);
  append(allow_urls, other.allow_urls);
  append(deny_urls, other.deny_urls);
  deny_everything = deny_everything || other.deny_everything;
}

CompiledScope compile_scope_lists(const ScopeLists& lists, const FolderVariables& resolved) {
  CompiledScope out;
  for (const auto& entry : lists.allow) {
    // The result is ignored for allow entries: one that fails simply allows nothing.
    compile_entry(entry, resolved, out.allow_paths, out.allow_urls);
  }
  for (const auto& entry : lists.deny) {
    if (!compile_entry(entry, resolved, out.deny_paths, out.deny_urls)) {
      out.deny_everything = true;
    }
  }
  return out;
}

FolderVariables resolve_folder_variables(const FolderVariables& folders) {
  FolderVariables out;
  for (const auto& [name, folder] : folders.folders) {
    // A dropped variable makes every pattern that names it fail to compile later.
    if (!folder.is_absolute()) continue;
    if (auto resolved = resolve_links(folder.lexically_normal())) {
      out.folders.emplace(name, std::move(*resolved));
    }
  }
  return out;
}

}  // namespace shell::acl::detail
