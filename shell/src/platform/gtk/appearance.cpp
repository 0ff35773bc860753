// The colour scheme of the program's GTK surfaces: message dialogs and file choosers.
#include "platform/gtk/gtk_backend.hpp"

namespace shell::gtk {

namespace {

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

}  // namespace

// GTK's own preference, program-wide. Without a theme it goes back to what the desktop set, so
// a later change of the desktop's scheme reaches the program again.
Status GtkBackend::set_theme(std::optional<Theme> theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return make_error("failed to set the colour scheme: no display settings");
  if (theme) {
    g_object_set(settings, kPreferDark, static_cast<gboolean>(*theme == Theme::Dark), nullptr);
  } else {
    gtk_settings_reset_property(settings, kPreferDark);
  }
  return {};
}

}  // namespace shell::gtk
