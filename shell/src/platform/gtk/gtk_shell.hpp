// The running shell on GTK 3 + WebKitGTK: event loop, windows, schemes, and the Context and
// Platform that facilities use.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "bridge/event_bus.hpp"
#include "bridge/resource_table.hpp"
#include "runtime/page_loads.hpp"
#include "runtime/worker_pool.hpp"
#include "shell/app.hpp"
#include "shell/platform.hpp"

namespace shell::gtk {

struct ShellParts {
  std::vector<std::unique_ptr<Facility>> facilities;
  CommandHandler commands;
  SetupHandler setup;
  WindowEventHandler window_events;
  std::vector<std::string> args;
};

struct WindowState {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
};

class GtkShell final : public App, public Context, public Platform {
 public:
  GtkShell(Config config, ShellParts parts);
  ~GtkShell() override;

  Status build();

  // App
  Context& context() override { return *this; }
  [[noreturn]] void run(RunEventHandler on_run_event) override;

  // Context
  const Config& config() const override { return config_; }
  ResourceTable& resources() override { return resources_; }
  EventBus& events() override { return events_; }
  void spawn(std::function<void()> task) override;
  void run_on_main(std::function<void()> task) override;
  acl::Acl& acl() override { return *acl_; }
  Platform& platform() override { return *this; }
  void send_channel_message(const std::string& window, std::uint32_t id, Json message) override;
  void send_channel_text(const std::string& window, std::uint32_t id, std::string text) override;
  void send_page_channel_text(const std::string& window, std::uint64_t page_load, std::uint32_t id,
                              std::string text) override;
  void log(LogLevel level, std::string_view target, std::string message) override;
  void set_logger(std::shared_ptr<Logger> logger) override;
  const std::vector<std::string>& args() const override { return parts_.args; }
  void exit(int code) override;
  Status restart() override;
  Facility* facility(std::string_view name) override;
  Status add_facility(std::unique_ptr<Facility> facility) override;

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

  // Used by the GTK callbacks.
  void handle_app_scheme(WebKitURISchemeRequest* request);
  void handle_isolation_scheme(WebKitURISchemeRequest* request);
  void handle_ipc_message(const std::string& window, JSCValue* message,
                          WebKitScriptMessageReply* reply);
  void request_close(const std::string& label);
  void window_destroyed(const std::string& label);
  WindowState* window_state(const std::string& label);
  WebKitWebView* automation_web_view();
  void on_ready();
  // The window's page was replaced (reload, navigation): what the previous load opened goes.
  void begin_page_load(const std::string& window);
  void renderer_ended(const std::string& window, const char* why);

 private:
  void create_web_context();
  Status create_window(const WindowConfig& window);
  void install_accelerators(GtkWidget* window, const std::string& label);
  void serve_app_request(WebKitURISchemeRequest* request);
  void serve_isolation_request(WebKitURISchemeRequest* request);
  void handle_ipc(WebKitURISchemeRequest* request, std::string command);
  void serve_parked_result(WebKitURISchemeRequest* request, std::string_view ticket);
  Result<std::uint64_t> park_result(PageLoadId page_load, Bytes bytes);
  Caller caller_for(const std::string& window);
  std::string caller_window(WebKitWebView* view) const;
  void run_exit_hooks();
  // False while no logger is installed.
  bool write_log(LogLevel level, std::string_view target, std::string message);
  // Removes the listeners, closes the handles and drops the byte answers of a page load that ended.
  void release_page_load(PageLoadId ended);
  void evaluate_in(const std::string& window, const std::string& script);

  Config config_;
  ShellParts parts_;
  StandardFolders folders_;
  std::unique_ptr<acl::Acl> acl_;
  LockedResourceTable resources_;
  RoutingEventBus events_;
  WorkerPool workers_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::mutex logger_mutex_;
  // Guards parts_.facilities against a lookup from another thread while setup adds one.
  mutable std::mutex facilities_mutex_;
  std::shared_ptr<Logger> logger_;
  RunEventHandler on_run_event_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::string> init_scripts_;
  // Byte answers to script-message calls, fetched once by the page over the app scheme.
  struct ParkedResult {
    PageLoadId page_load = 0;
    Bytes bytes;
  };
  std::map<std::uint64_t, ParkedResult> parked_results_;
  std::map<std::string, WindowState> windows_;
  PageLoads page_loads_;
  std::string isolation_origin_;
  bool automation_ = false;
  bool exiting_ = false;
  bool ready_ = false;
  // Resolved at start: after an update has replaced the file, /proc/self/exe names the old one.
  std::string executable_;
};

}  // namespace shell::gtk
