// Default applications, the browser and the file manager.
#include <gio/gio.h>

#include "platform/gtk/gtk_backend.hpp"

namespace shell::gtk {

namespace {

// Hands the URI to whichever application the desktop has set as the default for its scheme or file
// type.
Status launch_default(const std::string& uri) {
  GErrorSlot error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) {
    return error.to_error("failed to open " + uri);
  }
  return {};
}

// GFile turns a local path into an escaped file: URI, the form the default-application lookup
// expects.
std::string file_uri(const std::string& path) {
  auto file = adopt(g_file_new_for_path(path.c_str()));
  return text_of(GCharPtr(g_file_get_uri(file.get())));
}

Status show_items_over_dbus(const std::vector<std::string>& paths) {
  GErrorSlot error;
  auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return make_error(error.message("no session bus"));
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& path : paths) g_variant_builder_add(&uris, "s", file_uri(path).c_str());
  // Asks a file manager to select these items. NO_AUTO_START means only one already running
  // answers, and the 2000 ms timeout bounds how long this call blocks.
  GVariantPtr result(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, error.out()));
  if (!result) return make_error(error.message("ShowItems failed"));
  return {};
}

}  // namespace

// The second argument is ignored; the file's type alone picks the application.
Status GtkBackend::open_path(const std::string& path, const std::optional<std::string>&) {
  return launch_default(file_uri(path));
}

Status GtkBackend::open_url(const std::string& url, const std::optional<std::string>&) {
  return launch_default(url);
}

Status GtkBackend::reveal_items(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  // Only the first path's folder is opened. For example, /home/a/x.txt and /tmp/y open /home/a.
  if (show_items_over_dbus(paths)) return {};
  // No file manager answers on the bus: open the containing folder instead.
  return open_path(std::filesystem::path(paths.front()).parent_path().string(), std::nullopt);
}

}  // namespace shell::gtk
