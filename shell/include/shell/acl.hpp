// Permission table of the command bridge: which operations a window may call, and on which
// paths and URLs. The table is data fixed at build time; Acl answers one call at a time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::acl {

enum class ScopeKind { Path, Url };

// A path pattern is an absolute glob that may begin with a folder variable ("$DOCUMENT/**");
// a URL pattern is URL-pattern syntax ("https://**").
struct ScopeEntry {
  ScopeKind kind;
  std::string pattern;
  bool operator==(const ScopeEntry&) const = default;
};

struct ScopeLists {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
  bool operator==(const ScopeLists&) const = default;
};

struct Grant {
  std::vector<std::string> windows;  // window label globs
  std::vector<std::string>
      webviews;            // web-view label globs (a web view carries its window's label)
  bool local_only = true;  // applies only to content served from the embedded assets
  std::optional<std::uint32_t> scope;  // id into PermissionTable::command_scopes
  bool operator==(const Grant&) const = default;
};

struct PermissionTable {
  std::map<std::string, std::vector<Grant>> operations;  // "<facility>:<operation>" -> grants
  std::map<std::uint32_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> global_scopes;  // facility name -> lists for all its operations
  bool operator==(const PermissionTable&) const = default;
};

// Folder variables a path pattern may begin with.
inline constexpr std::string_view kDocumentFolder = "$DOCUMENT";
inline constexpr std::string_view kAppConfigFolder = "$APPCONFIG";
inline constexpr std::string_view kAppDataFolder = "$APPDATA";
inline constexpr std::string_view kAppLocalDataFolder = "$APPLOCALDATA";
inline constexpr std::string_view kAppCacheFolder = "$APPCACHE";
inline constexpr std::string_view kAppLogFolder = "$APPLOG";
inline constexpr std::array<std::string_view, 6> kFolderVariableNames = {
    kDocumentFolder,     kAppConfigFolder, kAppDataFolder,
    kAppLocalDataFolder, kAppCacheFolder,  kAppLogFolder};

// Variable name -> absolute folder. A variable left out makes its patterns match nothing.
struct FolderVariables {
  std::map<std::string, std::filesystem::path> folders;
};

namespace detail {
struct CompiledScope;
}

// The paths and URLs one authorised call may touch: the merged lists of the matching grants'
// command scopes and of the facility's global scope, folder variables resolved. A value is
// allowed when it matches some allow entry and no deny entry. Cheap to copy.
class CallScope {
 public:
  CallScope() = default;  // allows nothing
  explicit CallScope(std::shared_ptr<const detail::CompiledScope> compiled);

  // Builds a scope from lists directly, e.g. for a facility's own tests.
  static CallScope from_lists(const ScopeLists& lists, const FolderVariables& folders);

  // `absolute_normalised` must already have its symbolic links resolved (see scoped_path).
  bool allows_path(const std::filesystem::path& absolute_normalised) const;
  bool allows_url(std::string_view url) const;

 private:
  std::shared_ptr<const detail::CompiledScope> compiled_;
};

namespace detail {
struct AclState;
}

class Acl {
 public:
  Acl(PermissionTable table, FolderVariables folders);
  ~Acl();
  Acl(Acl&&) noexcept;
  Acl& operator=(Acl&&) noexcept;

  // Refused with "Command {key} not allowed by ACL" unless some grant of `key` names `window`
  // and applies to the kind of content making the call.
  Result<CallScope> authorize(std::string_view key, std::string_view window,
                              bool local_content) const;

  // Widens the file facility for the rest of the run to a folder the user picked in a dialog:
  // the folder itself and its direct entries, nothing deeper. Safe to call while other threads
  // authorise.
  void allow_picked_folder(const std::filesystem::path& folder);

 private:
  std::unique_ptr<detail::AclState> state_;
};

// The checked form of a caller's path: lexically normalised, absolute, with the symbolic links
// of its existing folders resolved; a final component that is a link is kept (so removing it
// removes the link), but its target must be allowed too. nullopt when refused. The caller must
// run its operation on the returned path, not on the one it was given.
std::optional<std::filesystem::path> scoped_path(const CallScope& scope, std::string_view path);

// scoped_path with the file facility's refusal: "forbidden path: {path}" (the path as given).
Result<std::filesystem::path> check_fs_path(const CallScope& scope, std::string_view path);

}  // namespace shell::acl
