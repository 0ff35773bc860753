#include "platform/gtk/folders.hpp"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <system_error>

namespace shell::gtk {

namespace {

namespace fs = std::filesystem;

fs::path or_fallback(const char* dir, const fs::path& fallback) {
  return dir && *dir ? fs::path(dir) : fallback;
}

// The path with its existing links resolved and no "." or ".." or trailing separator left.
std::optional<fs::path> resolved(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::error_code error;
  fs::path out = fs::weakly_canonical(path, error).lexically_normal();
  if (error) return std::nullopt;
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

// Whether granting `folder` would grant the whole home folder: it is the home folder or holds it,
// once links are resolved. A folder that cannot be resolved counts as one.
bool holds_home(const fs::path& folder, const fs::path& home) {
  const auto resolved_folder = resolved(folder);
  const auto resolved_home = resolved(home);
  if (!resolved_folder || !resolved_home) return true;
  return std::mismatch(resolved_folder->begin(), resolved_folder->end(), resolved_home->begin(),
                       resolved_home->end())
             .first == resolved_folder->end();
}

// The XDG Documents folder, or ~/Documents when none is configured: XDG then answers the home
// folder itself.
Result<fs::path> documents_folder(const fs::path& home) {
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (configured && *configured && !holds_home(configured, home)) return fs::path(configured);
  fs::path fallback = home / "Documents";
  if (holds_home(fallback, home)) {
    return make_error("failed to resolve the Documents folder: " + fallback.string() +
                      " is the home folder or holds it");
  }
  return fallback;
}

}  // namespace

Result<StandardFolders> resolve_standard_folders(const std::string& identifier) {
  const char* home = g_get_home_dir();
  if (!home || !*home) return make_error("failed to resolve the home folder");
  StandardFolders folders;
  folders.home = home;
  // GLib caches the user dirs; reload so a changed HOME/XDG setup is honoured.
  g_reload_user_special_dirs_cache();
  auto documents = documents_folder(folders.home);
  if (!documents) return documents.error();
  folders.documents = std::move(documents).value();
  folders.desktop =
      or_fallback(g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP), folders.home / "Desktop");
  // As for Documents, XDG answers the home folder itself when no Desktop folder is configured.
  if (folders.desktop == folders.home) folders.desktop = folders.home / "Desktop";
  folders.app_config = fs::path(g_get_user_config_dir()) / identifier;
  folders.app_data = fs::path(g_get_user_data_dir()) / identifier;
  folders.app_local_data = folders.app_data;
  folders.app_cache = fs::path(g_get_user_cache_dir()) / identifier;
  folders.app_log = fs::path(g_get_user_state_dir()) / identifier;
  folders.temp = g_get_tmp_dir();
  return folders;
}

}  // namespace shell::gtk
