// The GTK 3 + WebKitGTK backend: the event loop, windows with their web views, the program's
// schemes, script evaluation, dialogs, folder watches and the opener. It holds no state of the
// runtime's own; what happens in the windows it reports through BackendEvents.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/tray_icon.hpp"
#include "runtime/backend.hpp"

namespace shell::gtk {

// WebKit's reference-counted values that are not GObjects.
using ApplicationInfoPtr =
    std::unique_ptr<WebKitApplicationInfo, ReleaseWith<webkit_application_info_unref>>;
using UserScriptPtr = std::unique_ptr<WebKitUserScript, ReleaseWith<webkit_user_script_unref>>;

struct WindowState {
  GtkWidget* window = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view = nullptr;
  bool minimized = false;
};

class GtkBackend final : public Backend {
 public:
  GtkBackend() = default;
  ~GtkBackend() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  // Backend
  Status start(BackendEvents& events) override;
  void run_loop() override;
  void post(std::function<void()> task) override;
  Status create_window(const WindowConfig& window) override;
  void destroy_window(const std::string& label) override;
  void reload(const std::string& label) override;
  void evaluate_script(const std::string& label, const std::string& script) override;
  std::optional<std::string> page_url(const std::string& label) const override;
  const std::string& executable() const override { return executable_; }
  Status start_program(const std::string& executable,
                       const std::vector<std::string>& args) override;

  // Platform
  const StandardFolders& folders() const override { return folders_; }
  void add_init_script(std::string source) override;
  void message_dialog(const std::string& window, MessageDialogOptions options,
                      std::function<void(std::string label)> done) override;
  void open_dialog(const std::string& window, OpenDialogOptions options,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override;
  Status open_path(const std::string& path, const std::optional<std::string>& with) override;
  Status open_url(const std::string& url, const std::optional<std::string>& with) override;
  Status reveal_items(const std::vector<std::string>& paths) override;
  Result<std::unique_ptr<FolderWatch>> watch_folder(
      const std::filesystem::path& folder, std::function<void(WatchEvent)> on_event) override;
  Status window_show(const std::string& label) override;
  Status window_hide(const std::string& label) override;
  Status window_focus(const std::string& label) override;
  Status window_unminimize(const std::string& label) override;
  Result<WindowInfo> window_info(const std::string& label) override;
  std::vector<std::string> window_labels() const override;
  Status create_tray_icon(TrayIconOptions options) override;
  Status set_theme(std::optional<Theme> theme) override;

  // Used by the GTK callbacks.
  BackendEvents& events() { return *events_; }
  WindowState* window_state(const std::string& label);
  const std::string& isolation_origin() const { return isolation_origin_; }
  void handle_scheme_request(WebKitURISchemeRequest* request, bool isolation);
  void handle_script_message(const std::string& window, JSCValue* message,
                             WebKitScriptMessageReply* reply);
  // A message of the carrier from the window's web process; false for one of another kind.
  bool handle_user_message(const std::string& window, WebKitUserMessage* message);
  // The window's page has loaded: says once why large bodies take the scheme, if they do.
  void carrier_page_loaded(const std::string& window);
  void forget_window(const std::string& label);
  WebKitWebView* automation_web_view();
  void describe_automation(WebKitAutomationSession* session);

 private:
  void create_web_context();
  void offer_carrier(WebKitWebContext* context);
  GtkWidget* new_toplevel(const WindowConfig& config);
  WebKitWebView* new_web_view(const std::string& label);
  void install_accelerators(GtkWidget* window, const std::string& label);
  void connect_window_signals(GtkWidget* window, WebKitWebView* view, const std::string& label);
  std::string window_of(WebKitWebView* view) const;
  GtkWindow* parent_for(const std::string& label);

  BackendEvents* events_ = nullptr;
  StandardFolders folders_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::vector<std::string> init_scripts_;
  std::map<std::string, WindowState> windows_;
  std::string isolation_origin_;
  bool automation_ = false;
  // The carrier: whether the web processes were given it, why not, which windows' pages
  // answered (ready or refused), and whether the log has been told.
  bool carrier_offered_ = false;
  std::string carrier_problem_;
  std::set<std::string> carrier_windows_;
  bool carrier_warned_ = false;
  std::vector<std::unique_ptr<TrayIcon>> trays_;
  // Resolved at start: after an update has replaced the file, /proc/self/exe names the old one.
  std::string executable_;
};

}  // namespace shell::gtk
