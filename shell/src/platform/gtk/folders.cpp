#include "platform/gtk/folders.hpp"

#include <glib.h>

namespace shell::gtk {

namespace {

std::filesystem::path or_fallback(const char* dir, const std::filesystem::path& fallback) {
  return dir && *dir ? std::filesystem::path(dir) : fallback;
}

}  // namespace

Result<StandardFolders> resolve_standard_folders(const std::string& identifier) {
  const char* home = g_get_home_dir();
  if (!home || !*home) return make_error("failed to resolve the home folder");
  StandardFolders folders;
  folders.home = home;
  // GLib caches the user dirs; reload so a changed HOME/XDG setup is honoured.
  g_reload_user_special_dirs_cache();
  folders.documents =
      or_fallback(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS), folders.home / "Documents");
  folders.desktop =
      or_fallback(g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP), folders.home / "Desktop");
  // Without a configured Documents folder XDG answers the home folder itself; never grant that.
  if (folders.documents == folders.home) folders.documents = folders.home / "Documents";
  if (folders.desktop == folders.home) folders.desktop = folders.home / "Desktop";
  folders.app_config = std::filesystem::path(g_get_user_config_dir()) / identifier;
  folders.app_data = std::filesystem::path(g_get_user_data_dir()) / identifier;
  folders.app_local_data = folders.app_data;
  folders.app_cache = std::filesystem::path(g_get_user_cache_dir()) / identifier;
  folders.app_log = std::filesystem::path(g_get_user_state_dir()) / identifier;
  folders.temp = g_get_tmp_dir();
  return folders;
}

}  // namespace shell::gtk
