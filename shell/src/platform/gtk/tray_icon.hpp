// A tray icon through libayatana-appindicator: a StatusNotifierItem with its menu exported over
// dbusmenu, or the toolkit's own status icon where no StatusNotifier host runs.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/gtk/glib_ptr.hpp"
#include "shell/tray.hpp"

namespace shell::gtk {

class TrayIcon {
 public:
  // `id` names the item on the bus; its image is the tray image written to `image_folder`.
  static Result<std::unique_ptr<TrayIcon>> create(const std::string& id,
                                                  const std::filesystem::path& image_folder,
                                                  const Menu& menu, MenuHandler on_item);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

 private:
  TrayIcon() = default;

  GObjectPtr<AppIndicator> indicator_;
  GtkWidget* menu_ = nullptr;  // a reference of our own, sunk
};

}  // namespace shell::gtk
