#include "platform/gtk/gtk_backend.hpp"

#include <cstdlib>

#include "platform/gtk/executable.hpp"
#include "platform/gtk/folders.hpp"
#include "platform/gtk/glib_log.hpp"
#include "runtime/builder_parts.hpp"
#include "runtime/guarded_task.hpp"

namespace shell::gtk {

namespace {

constexpr const char* kAutomationSwitch = "SHELL_AUTOMATION";
constexpr const char* kWebViewFolder = "webview";

struct MainTask {
  std::function<void()> task;
};

gboolean run_main_task(gpointer data) {
  std::unique_ptr<MainTask> task(static_cast<MainTask*>(data));
  run_guarded(task->task, task);
  return G_SOURCE_REMOVE;
}

void app_scheme_cb(WebKitURISchemeRequest* request, gpointer backend) {
  static_cast<GtkBackend*>(backend)->handle_scheme_request(request, false);
}

void isolation_scheme_cb(WebKitURISchemeRequest* request, gpointer backend) {
  static_cast<GtkBackend*>(backend)->handle_scheme_request(request, true);
}

WebKitWebView* create_automation_view_cb(WebKitAutomationSession*, gpointer backend) {
  return static_cast<GtkBackend*>(backend)->automation_web_view();
}

void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer backend) {
  static_cast<GtkBackend*>(backend)->describe_automation(session);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_automation_view_cb), backend);
}

// Docks and task switchers match a window with its desktop entry by the window's class: the
// program name (the class's instance part, and the Wayland application id) and the class itself
// are the entry's id. Set before GTK opens the display, which reads them.
void take_desktop_identity(const Identity& identity) {
  g_set_prgname(identity.identifier.c_str());
  g_set_application_name(identity.product_name.c_str());
  gdk_set_program_class(identity.identifier.c_str());
}

// The web view's own storage and cache, in folders of the program's identifier folders.
GObjectPtr<WebKitWebsiteDataManager> website_data_manager(const StandardFolders& folders) {
  const std::string data = (folders.app_data / kWebViewFolder).string();
  const std::string cache = (folders.app_cache / kWebViewFolder).string();
  return adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                               "base-cache-directory", cache.c_str(), nullptr));
}

}  // namespace

// Windows and views belong to GTK; the web context is released with the backend.
GtkBackend::~GtkBackend() = default;

Status GtkBackend::start(BackendEvents& events) {
  events_ = &events;
  const Config& config = events.config();
  take_desktop_identity(config.identity);
  if (!gtk_init_check(nullptr, nullptr)) return make_error("failed to initialise GTK: no display");
  executable_ = current_executable();
  install_glib_log_writer([&events](LogLevel level, std::string target, std::string message) {
    return events.toolkit_message(level, std::move(target), std::move(message));
  });
  auto folders = resolve_standard_folders(config.identity.identifier);
  if (!folders) return folders.error();
  folders_ = std::move(folders).value();
  isolation_origin_ = config.isolation.origin();
  const char* automation = std::getenv(kAutomationSwitch);
  automation_ = automation && std::string_view(automation) == "1";
  create_web_context();
  return {};
}

void GtkBackend::create_web_context() {
  const Config& config = events_->config();
  auto data_manager = website_data_manager(folders_);
  web_context_ = adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  WebKitWebContext* context = web_context_.get();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string app_scheme(kAppScheme);
  for (const std::string* scheme : {&app_scheme, &config.isolation.scheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme->c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme->c_str());
  }
  webkit_web_context_register_uri_scheme(context, app_scheme.c_str(), app_scheme_cb, this, nullptr);
  webkit_web_context_register_uri_scheme(context, config.isolation.scheme.c_str(),
                                         isolation_scheme_cb, this, nullptr);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  offer_carrier(context);
  if (automation_) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started_cb), this);
  }
}

void GtkBackend::describe_automation(WebKitAutomationSession* session) {
  const auto& identity = events_->config().identity;
  ApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), identity.product_name.c_str());
  webkit_application_info_set_version(info.get(), static_cast<guint64>(identity.version.major),
                                      static_cast<guint64>(identity.version.minor),
                                      static_cast<guint64>(identity.version.patch));
  webkit_automation_session_set_application_info(session, info.get());
}

WebKitWebView* GtkBackend::automation_web_view() {
  events_->loop_ready();
  return windows_.empty() ? nullptr : windows_.begin()->second.view;
}

void GtkBackend::run_loop() { gtk_main(); }

// Always queued, never run in place: invoking on a context nobody iterates (before the loop
// starts, after it ends) would run the task, and WebKit with it, on the calling worker.
void GtkBackend::post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_main_task, new MainTask{std::move(task)}, nullptr);
}

void GtkBackend::add_init_script(std::string source) { init_scripts_.push_back(std::move(source)); }

Status GtkBackend::start_program(const std::string& executable,
                                 const std::vector<std::string>& args) {
  // The file to run first, then the argument vector with its own argv[0].
  std::vector<std::string> owned{executable};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  GErrorSlot error;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_FILE_AND_ARGV_ZERO, nullptr, nullptr,
                     nullptr, error.out())) {
    return make_error(error.message());
  }
  return {};
}

}  // namespace shell::gtk

namespace shell {

Result<std::unique_ptr<App>> Builder::build(Config config) {
  return build_runtime(std::move(config), *parts_, std::make_unique<gtk::GtkBackend>());
}

}  // namespace shell
