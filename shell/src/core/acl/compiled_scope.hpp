// Scope lists compiled against the resolved folder variables, ready to match.
#pragma once

#include <vector>

#include "core/acl/path_pattern.hpp"
#include "core/acl/url_pattern.hpp"
#include "shell/acl.hpp"

namespace shell::acl::detail {

struct CompiledScope {
  std::vector<PathPattern> allow_paths;
  std::vector<PathPattern> deny_paths;
  std::vector<UrlPattern> allow_urls;
  std::vector<UrlPattern> deny_urls;
  // A deny entry that cannot be compiled denies everything rather than nothing.
  bool deny_everything = false;

  void merge(const CompiledScope& other);
};

// An allow entry that cannot be compiled (unknown variable, bad syntax) allows nothing.
CompiledScope compile_scope_lists(const ScopeLists& lists, const FolderVariables& resolved);

// Keeps the absolute folders, each with its own symbolic links resolved, so that patterns
// compare against paths in the form the path check produces.
FolderVariables resolve_folder_variables(const FolderVariables& folders);

}  // namespace shell::acl::detail
