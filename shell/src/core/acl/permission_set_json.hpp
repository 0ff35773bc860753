// The permission set's data files: reading, checking and merging them into one table. Used by
// the build-time generator and by tests; the program itself gets the generated table.
//
// One file is a JSON object with any of:
//   "command_scopes": {"<id>": {"allow": [<entry>...], "deny": [<entry>...]}}
//   "global_scopes":  {"<facility>": {"allow": [...], "deny": [...]}}
//   "grants": [{"operations": ["<facility>:<operation>"...], "windows": ["main"],
//               "webviews": [], "local": true, "scope": <id>}]
// where an entry is {"path": "<glob>"} or {"url": "<URL pattern>"}; "webviews", "local" (true)
// and "scope" are optional, and "description" is allowed on every object.
#pragma once

#include <array>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

#include "shell/acl.hpp"
#include "shell/result.hpp"

namespace shell::acl {

inline constexpr std::array<std::string_view, 19> kFacilities = {
    "fs",     "http",    "opener",  "dialog", "store", "vault",     "deep-link",
    "log",    "process", "updater", "event",  "path",  "resources", "app",
    "window", "webview", "image",   "menu",   "tray"};

// "<facility>:<operation>" with a known facility and an operation in kebab-case.
bool is_operation_key(std::string_view key);

// Adds one file's content to `table`; an error starts with `source`.
Status merge_permission_document(const nlohmann::json& document, std::string_view source,
                                 PermissionTable& table);

// Checks that hold only for the whole set: every scope a grant names exists, and every scope
// is used.
Status check_permission_table(const PermissionTable& table);

Result<PermissionTable> load_permission_files(const std::vector<std::filesystem::path>& files);

}  // namespace shell::acl
