#include "platform/gtk/tray_icon.hpp"

#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/tray_image.hpp"
#include "runtime/guarded_task.hpp"

namespace shell::gtk {

namespace {

constexpr const char* kNoTitle = " ";

struct ItemChoice {
  std::shared_ptr<MenuHandler> handler;
  std::string id;
};

void free_item_choice(gpointer data, GClosure*) { delete static_cast<ItemChoice*>(data); }

void item_activate_cb(GtkMenuItem*, gpointer data) {
  auto* choice = static_cast<ItemChoice*>(data);
  run_guarded([choice] { (*choice->handler)(choice->id); });
}

// Plain label items: no mnemonic is read from the text and no accelerator is attached.
GtkWidget* new_menu(const Menu& menu, const std::shared_ptr<MenuHandler>& handler) {
  GtkWidget* widget = gtk_menu_new();
  for (const MenuItem& item : menu.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    g_signal_connect_data(entry, "activate", G_CALLBACK(item_activate_cb),
                          new ItemChoice{handler, item.id}, free_item_choice, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(widget), entry);
  }
  gtk_widget_show_all(widget);
  return widget;
}

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const std::string& id,
                                                   const std::filesystem::path& image_folder,
                                                   const Menu& menu, MenuHandler on_item) {
  std::unique_ptr<TrayIcon> tray(new TrayIcon());
  tray->indicator_ = adopt(app_indicator_new_with_path(
      id.c_str(), kTrayImageName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, image_folder.c_str()));
  if (!tray->indicator_) return make_error("failed to create the tray icon");
  auto handler = std::make_shared<MenuHandler>(std::move(on_item));
  tray->menu_ = GTK_WIDGET(g_object_ref_sink(new_menu(menu, handler)));
  app_indicator_set_menu(tray->indicator_.get(), GTK_MENU(tray->menu_));
  // The item has no title of its own; the library answers an empty one with the application's
  // name, so the title is a single blank.
  app_indicator_set_title(tray->indicator_.get(), kNoTitle);
  app_indicator_set_status(tray->indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

TrayIcon::~TrayIcon() {
  indicator_.reset();
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

Status GtkBackend::create_tray_icon(TrayIconOptions options) {
  const auto& folder = folders_.app_cache;
  // Without its image the icon still shows and its menu still works.
  if (auto image = write_tray_image(options.image, options.sizes, folder); !image) {
    (void)events_->toolkit_message(LogLevel::Warn, "shell::tray", image.message());
  }
  auto tray = TrayIcon::create(events_->config().identity.identifier, folder, options.menu,
                               std::move(options.on_menu_item));
  if (!tray) return tray.error();
  trays_.push_back(std::move(tray).value());
  return {};
}

}  // namespace shell::gtk
