// Default applications, the browser and the file manager.
#include <gio/gio.h>

#include "platform/gtk/gtk_shell.hpp"

namespace shell::gtk {

namespace {

Status launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return make_error("failed to open " + uri + ": " + message);
  }
  return {};
}

std::string file_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  std::string out(uri);
  g_free(uri);
  g_object_unref(file);
  return out;
}

Status show_items_over_dbus(const std::vector<std::string>& paths) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string message = error ? error->message : "no session bus";
    g_clear_error(&error);
    return make_error(message);
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& path : paths) g_variant_builder_add(&uris, "s", file_uri(path).c_str());
  GVariant* result = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
  g_object_unref(bus);
  if (!result) {
    std::string message = error ? error->message : "ShowItems failed";
    g_clear_error(&error);
    return make_error(message);
  }
  g_variant_unref(result);
  return {};
}

}  // namespace

Status GtkShell::open_path(const std::string& path, const std::optional<std::string>&) {
  return launch_default(file_uri(path));
}

Status GtkShell::open_url(const std::string& url, const std::optional<std::string>&) {
  return launch_default(url);
}

Status GtkShell::reveal_items(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  if (show_items_over_dbus(paths)) return {};
  // No file manager answers on the bus: open the containing folder instead.
  return open_path(std::filesystem::path(paths.front()).parent_path().string(), std::nullopt);
}

}  // namespace shell::gtk
