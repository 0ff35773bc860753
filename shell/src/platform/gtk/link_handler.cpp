#include "platform/gtk/link_handler.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <string_view>
#include <system_error>

#include "platform/gtk/executable.hpp"
#include "platform/gtk/file_once.hpp"
#include "platform/gtk/glib_ptr.hpp"
#include "shell/link_handler.hpp"
#include "shell/text.hpp"

namespace shell::gtk {

namespace {

namespace fs = std::filesystem;

Result<std::string> read_text(const fs::path& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  GErrorSlot error;
  if (!g_file_get_contents(path.c_str(), &contents, &length, error.out())) {
    return error.to_error("failed to read " + path.string());
  }
  GCharPtr owned(contents);
  return std::string(contents, length);
}

Result<std::string> wanted_text(const LinkHandlerEntry& entry) {
  if (auto installed = installed_entry(entry.executable, entry.desktop_id)) {
    return read_text(*installed);
  }
  return link_handler_entry_text(entry);
}

bool is_default_for(const std::string& type, std::string_view desktop_id) {
  auto current = adopt(g_app_info_get_default_for_type(type.c_str(), FALSE));
  if (!current) return false;
  const char* id = g_app_info_get_id(current.get());
  return id && desktop_id == id;
}

// Read from the file itself: GIO's index of the applications folders may not have seen a file
// written a moment ago.
Result<GObjectPtr<GDesktopAppInfo>> load_entry(const fs::path& path, std::string_view desktop_id) {
  auto info = adopt(g_desktop_app_info_new_from_filename(path.c_str()));
  if (!info)
    return make_error("the desktop entry " + path.string() + " is not a valid application");
  const char* id = g_app_info_get_id(G_APP_INFO(info.get()));
  if (!id || desktop_id != id) {
    return make_error("the desktop entry " + path.string() + " is not known to the desktop as " +
                      std::string(desktop_id));
  }
  return info;
}

// MIME types are compared in lower case; schemes are configured as "name" or "name:".
std::string bare_scheme(std::string_view configured) {
  while (!configured.empty() && (configured.back() == '/' || configured.back() == ':')) {
    configured.remove_suffix(1);
  }
  return text::ascii_lower(configured);
}

// The running file itself: an entry must not name /proc/self/exe, nor a file an update replaced.
Result<fs::path> own_executable() {
  const fs::path path = current_executable();
  std::error_code error;
  if (path == "/proc/self/exe" || !fs::is_regular_file(path, error)) {
    return make_error("the program's own path cannot be read");
  }
  return path;
}

// The largest image of the icon set, written into the program's data folder: an entry names its
// icon by path, since no icon theme folder holds the program's icon. Without one, the entry names
// the icon by the identifier, for a theme that has it.
std::string entry_icon(const Config& config) {
  const IconPng* largest = nullptr;
  for (const auto& icon : config.icon_set) {
    if (!largest || icon.size > largest->size) largest = &icon;
  }
  const std::string& identifier = config.identity.identifier;
  if (!largest) return identifier;
  const fs::path file = fs::path(g_get_user_data_dir()) / identifier / (identifier + ".png");
  const std::string_view png(reinterpret_cast<const char*>(largest->png.data()),
                             largest->png.size());
  if (!write_if_changed(file, png, 0700)) return identifier;
  return file.string();
}

}  // namespace

Status register_link_handler_entry(const LinkHandlerEntry& entry, const fs::path& applications) {
  auto text = wanted_text(entry);
  if (!text) return text.error();
  const fs::path path = applications / entry.desktop_id;
  if (auto written = write_if_changed(path, *text, 0755); !written) return written;
  auto info = load_entry(path, entry.desktop_id);
  if (!info) return info.error();
  for (const auto& scheme : entry.schemes) {
    const std::string type = "x-scheme-handler/" + scheme;
    if (is_default_for(type, entry.desktop_id)) continue;
    GErrorSlot error;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info->get()), type.c_str(), error.out())) {
      return error.to_error("failed to make " + entry.desktop_id + " the default for " + type);
    }
  }
  return {};
}

}  // namespace shell::gtk

namespace shell {

Status register_link_handler(const Config& config) {
  gtk::LinkHandlerEntry entry;
  entry.desktop_id = config.identity.identifier + ".desktop";
  entry.name = config.identity.product_name;
  entry.startup_wm_class = config.identity.identifier;
  for (const auto& scheme : config.deep_link_schemes) {
    if (auto bare = gtk::bare_scheme(scheme); !bare.empty()) entry.schemes.push_back(bare);
  }
  if (entry.schemes.empty()) return {};
  auto executable = gtk::own_executable();
  if (!executable) return executable.error();
  entry.executable = std::move(executable).value();
  // An installed copy registers its prefix's entry, which names the installed icon.
  if (!gtk::installed_entry(entry.executable, entry.desktop_id))
    entry.icon = gtk::entry_icon(config);
  return gtk::register_link_handler_entry(
      entry, std::filesystem::path(g_get_user_data_dir()) / "applications");
}

}  // namespace shell
