#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "lib/app.hpp"
#include "shell/facilities/vault.hpp"
#include "shell/link_handler.hpp"
#include "shell/platform.hpp"
#include "shell/tray.hpp"

namespace tolva {

namespace {

[[noreturn]] void fail_without_local_data(const std::string& cause) {
  std::fprintf(stderr, "could not resolve app local data path: %s\n", cause.c_str());
  std::fflush(stderr);
  _exit(101);
}

// Shows and focuses the main window; each request may fail, and the second is made regardless.
void show_main_window(shell::Context& context) {
  shell::Platform& platform = context.platform();
  auto labels = platform.window_labels();
  if (std::find(labels.begin(), labels.end(), "main") == labels.end()) return;
  (void)platform.window_show("main");
  (void)platform.window_focus("main");
}

// Show above Quit, both plain and enabled.
shell::Result<shell::Menu> tray_menu() {
  auto show = shell::make_menu_item("show", "Show", true);
  if (!show) return show.error();
  auto quit = shell::make_menu_item("quit", "Quit", true);
  if (!quit) return quit.error();
  return shell::make_menu({std::move(show).value(), std::move(quit).value()});
}

shell::Status add_tray_icon(shell::Context& context) {
  auto menu = tray_menu();
  if (!menu) return menu.error();
  shell::TrayIconOptions tray;
  tray.image = context.config().icon;
  tray.sizes = context.config().icon_set;
  tray.menu = std::move(menu).value();
  tray.on_menu_item = [&context](const std::string& id) { handle_tray_menu_event(context, id); };
  return context.platform().create_tray_icon(std::move(tray));
}

// Edit links opened in a browser or with xdg-open reach the program only through the desktop's
// handler of the scheme. Without it a link still works as a launch argument, so failing is no
// reason to stop.
void register_as_link_handler(shell::Context& context) {
  if (auto status = shell::register_link_handler(context.config()); !status) {
    context.log(shell::LogLevel::Warn, "helper",
                "Could not register as the handler of edit links: " + status.message());
  }
}

}  // namespace

shell::Status setup_app(shell::Context& context) {
  const auto& local_data = context.platform().folders().app_local_data;
  if (local_data.empty()) fail_without_local_data("no local data folder is known");
  shell::VaultFacilityOptions vault;
  vault.salt_path = local_data / "salt.txt";
  vault.snapshot_folder = local_data;
  if (auto status = context.add_facility(shell::make_vault_facility(std::move(vault))); !status) {
    return status;
  }
  if (auto status = add_tray_icon(context); !status) return status;
  context.log(shell::LogLevel::Info, "helper", "Tolva Helper started");
  register_as_link_handler(context);
  return {};
}

void handle_tray_menu_event(shell::Context& context, const std::string& id) {
  if (id == "show") {
    context.log(shell::LogLevel::Debug, "helper", "Tray menu: Show");
    show_main_window(context);
  } else if (id == "quit") {
    context.log(shell::LogLevel::Info, "helper", "Tray menu: Quit");
    context.exit(0);
  }
}

// Closing only hides the window: the interface keeps running behind the tray icon.
void handle_window_event(shell::Context& context, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  context.log(shell::LogLevel::Debug, "helper", "Window close intercepted, hiding to tray");
  (void)context.platform().window_hide(event.window);
  event.prevent_close = true;
}

void handle_run_event(shell::Context&, const shell::RunEvent&) {}

// Runs on the single-instance listener's thread: log, then leave the window to the main loop. The
// second copy's arguments and folder are not read here; edit links among them reach the page
// through the deep-link facility.
void handle_second_instance(shell::Context& context, const std::vector<std::string>&,
                            const std::string&) {
  context.log(shell::LogLevel::Info, "helper",
              "Second instance launched, focusing existing window");
  context.run_on_main([&context] { show_main_window(context); });
}

}  // namespace tolva
