/*
 * Decides whether a window may call an operation and builds the scope that call runs under. The
 * constructor compiles every command scope and global scope once, against folder variables
 * resolved once, and keeps the table for its grants. `authorize` finds the key's grants, keeps
 * those that apply to the window, merges their command scopes, then the facility's global scope,
 * then, for the file facility, each folder picked in a dialog. The result shares one immutable
 * compiled scope. The picked folders are the only state changed after construction, so they sit
 * behind a mutex that both `authorize` and `allow_picked_folder` take.
 */
#include "shell/acl.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "core/acl/compiled_scope.hpp"
#include "core/acl/glob.hpp"
#include "core/acl/link_resolution.hpp"

namespace shell::acl {
namespace detail {

// Held behind a pointer, so a moved-from Acl has a null state and refuses every call.
struct AclState {
  PermissionTable table;
  std::map<std::uint32_t, CompiledScope> command_scopes;
  std::map<std::string, CompiledScope, std::less<>> global_scopes;
  mutable std::mutex picked_mutex;
  std::set<std::filesystem::path> picked_folders;  // guarded by picked_mutex
};

}  // namespace detail

namespace {

// The facility that folders picked in a dialog widen.
constexpr std::string_view kFileFacility = "fs";

bool any_label_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, label); });
}

// A local-only grant never applies to remote content, whatever the label; otherwise either the
// window or the webview patterns may match.
bool grant_applies(const Grant& grant, std::string_view window, bool local_content) {
  if (grant.local_only && !local_content) return false;
  return any_label_matches(grant.windows, window) || any_label_matches(grant.webviews, window);
}

// The text before the first colon, or the whole key when there is none; for example "fs:read-file"
// gives "fs".
std::string_view facility_of(std::string_view key) { return key.substr(0, key.find(':')); }

}  // namespace

Acl::Acl(PermissionTable table, FolderVariables folders)
    : state_(std::make_unique<detail::AclState>()) {
  // The compiled patterns must compare against link-resolved paths, which is what the path check
  // produces.
  const FolderVariables resolved = detail::resolve_folder_variables(folders);
  for (const auto& [id, lists] : table.command_scopes) {
    state_->command_scopes.emplace(id, detail::compile_scope_lists(lists, resolved));
  }
  for (const auto& [facility, lists] : table.global_scopes) {
    state_->global_scopes.emplace(facility, detail::compile_scope_lists(lists, resolved));
  }
  // Moved only after both loops, because they read the table's scope lists.
  state_->table = std::move(table);
}

Acl::~Acl() = default;
Acl::Acl(Acl&&) noexcept = default;
Acl& Acl::operator=(Acl&&) noexcept = default;

Result<CallScope> Acl::authorize(std::string_view key, std::string_view window,
                                 bool local_content) const {
  const std::string key_text(key);
  const auto refusal = [&] { return make_error("Command " + key_text + " not allowed by ACL"); };
  if (!state_) return refusal();
  const auto operation = state_->table.operations.find(key_text);
  if (operation == state_->table.operations.end()) return refusal();

  detail::CompiledScope merged;
  bool granted = false;
  for (const Grant& grant : operation->second) {
    if (!grant_applies(grant, window, local_content)) continue;
    granted = true;
    // A grant without a scope id still permits the call but adds no patterns, so only the global
    // scope or picked folders can then allow a path or URL.
    if (!grant.scope) continue;
    const auto scope = state_->command_scopes.find(*grant.scope);
    if (scope == state_->command_scopes.end()) {
      merged.deny_everything = true;  // a dangling scope id must not widen the call
    } else {
      merged.merge(scope->second);
    }
  }
  // Every grant was for other windows or needed local content.
  if (!granted) return refusal();

  const auto facility = facility_of(key);
  if (const auto global = state_->global_scopes.find(facility);
      global != state_->global_scopes.end()) {
    merged.merge(global->second);
  }
  // A picked folder allows itself and its direct entries, not deeper ones: picking /p allows /p
  // and /p/a.png but not /p/sub/b.png, and no dot entries, since "*" skips hidden names. A
  // deny_everything set above still blocks them.
  if (facility == kFileFacility) {
    std::lock_guard lock(state_->picked_mutex);
    for (const auto& folder : state_->picked_folders) {
      merged.allow_paths.push_back(PathPattern::exact(folder));
      merged.allow_paths.push_back(PathPattern::direct_entries(folder));
    }
  }
  return CallScope(std::make_shared<const detail::CompiledScope>(std::move(merged)));
}

void Acl::allow_picked_folder(const std::filesystem::path& folder) {
  // Relative folders and those whose links cannot be resolved are dropped without error.
  if (!state_ || !folder.is_absolute()) return;
  auto resolved = resolve_links(folder.lexically_normal());
  if (!resolved) return;
  std::lock_guard lock(state_->picked_mutex);
  // The set keeps a folder once however often it is picked.
  state_->picked_folders.insert(std::move(*resolved));
}

}  // namespace shell::acl
