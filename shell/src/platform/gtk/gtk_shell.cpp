#include "platform/gtk/gtk_shell.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/gtk/folders.hpp"
#include "platform/gtk/glib_log.hpp"
#include "platform/gtk/init_script.hpp"
#include "runtime/guarded_task.hpp"
#include "shell/facilities.hpp"
#include "shell/facilities/app.hpp"
#include "shell/facilities/path.hpp"
#include "shell/facilities/window.hpp"

namespace shell::gtk {

namespace {

constexpr const char* kAutomationSwitch = "SHELL_AUTOMATION";

struct MainTask {
  std::function<void()> task;
};

gboolean run_main_task(gpointer data) {
  std::unique_ptr<MainTask> task(static_cast<MainTask*>(data));
  run_guarded(task->task, task);
  return G_SOURCE_REMOVE;
}

void app_scheme_cb(WebKitURISchemeRequest* request, gpointer shell) {
  static_cast<GtkShell*>(shell)->handle_app_scheme(request);
}

void isolation_scheme_cb(WebKitURISchemeRequest* request, gpointer shell) {
  static_cast<GtkShell*>(shell)->handle_isolation_scheme(request);
}

WebKitWebView* create_automation_view_cb(WebKitAutomationSession*, gpointer shell) {
  return static_cast<GtkShell*>(shell)->automation_web_view();
}

void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer shell) {
  auto* self = static_cast<GtkShell*>(shell);
  const auto& identity = self->config().identity;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity.product_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(identity.version.major),
                                      static_cast<guint64>(identity.version.minor),
                                      static_cast<guint64>(identity.version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_automation_view_cb), shell);
}

std::string current_executable() {
  char resolved[4096];
  ssize_t n = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
  return n > 0 ? std::string(resolved, static_cast<std::size_t>(n)) : std::string("/proc/self/exe");
}

// The event loop already runs: a window or setup failure still ends the program.
[[noreturn]] void fail_setup(const Status& status) {
  std::fprintf(stderr, "Failed to setup app: %s\n", status.message().c_str());
  std::fflush(stderr);
  _exit(101);
}

gboolean ready_cb(gpointer shell) {
  static_cast<GtkShell*>(shell)->on_ready();
  return G_SOURCE_REMOVE;
}

}  // namespace

GtkShell::GtkShell(Config config, ShellParts parts)
    : config_(std::move(config)), parts_(std::move(parts)) {}

GtkShell::~GtkShell() = default;

Status GtkShell::build() {
  if (!gtk_init_check(nullptr, nullptr)) return make_error("failed to initialise GTK: no display");
  executable_ = current_executable();
  install_glib_log_writer([this](LogLevel level, std::string target, std::string message) {
    return write_log(level, target, std::move(message));
  });
  auto folders = resolve_standard_folders(config_.identity.identifier);
  if (!folders) return folders.error();
  folders_ = std::move(folders).value();
  acl_ = std::make_unique<acl::Acl>(config_.permissions, folder_variables(folders_));
  dispatcher_ = std::make_unique<Dispatcher>(*this, config_.isolation.key);
  dispatcher_->set_program_commands(parts_.commands);
  isolation_origin_ = config_.isolation.origin();
  const char* automation = std::getenv(kAutomationSwitch);
  automation_ = automation && std::string_view(automation) == "1";

  create_web_context();
  add_init_script(bridge_init_script(isolation_origin_));

  // The shell's own facilities come before the registered ones.
  std::vector<std::unique_ptr<Facility>> builtins;
  builtins.push_back(make_event_facility());
  builtins.push_back(make_resources_facility());
  builtins.push_back(make_window_facility());
  builtins.push_back(make_app_facility());
  builtins.push_back(make_path_facility());
  parts_.facilities.insert(parts_.facilities.begin(), std::make_move_iterator(builtins.begin()),
                           std::make_move_iterator(builtins.end()));

  for (auto& facility : parts_.facilities) {
    dispatcher_->add_facility(*facility);
    if (auto status = facility->setup(*this); !status) {
      return make_error(
          fmt::format("failed to set up the {} facility: {}", facility->name(), status.message()));
    }
  }
  return {};
}

void GtkShell::create_web_context() {
  web_context_ = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  const std::string app_scheme(kAppScheme);
  for (const char* scheme : {app_scheme.c_str(), config_.isolation.scheme.c_str()}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(web_context_, app_scheme.c_str(), app_scheme_cb, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(web_context_, config_.isolation.scheme.c_str(),
                                         isolation_scheme_cb, this, nullptr);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(automation_started_cb), this);
  }
}

void GtkShell::add_init_script(std::string source) { init_scripts_.push_back(std::move(source)); }

void GtkShell::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  g_idle_add(ready_cb, this);
  gtk_main();
  // The loop only ends through exit(); reaching here means it was quit from elsewhere.
  exit(0);
  std::_Exit(0);
}

void GtkShell::on_ready() {
  // An automation session may ask for the window before the idle callback runs.
  if (ready_) return;
  ready_ = true;
  if (on_run_event_) on_run_event_(*this, RunEvent{RunEvent::Kind::Ready});
  for (const auto& window : config_.windows) {
    if (auto status = create_window(window); !status) fail_setup(status);
  }
  if (parts_.setup) {
    if (auto status = parts_.setup(*this); !status) {
      fail_setup(make_error("error encountered during setup hook: " + status.message()));
    }
  }
}

void GtkShell::spawn(std::function<void()> task) {
  workers_.spawn(carry_serving_page(std::move(task)));
}

// Always queued, never run in place: invoking on a context nobody iterates (before the loop
// starts, after it ends) would run the task, and WebKit with it, on the calling worker.
void GtkShell::run_on_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_main_task,
                  new MainTask{carry_serving_page(std::move(task))}, nullptr);
}

void GtkShell::send_channel_message(const std::string& window, std::uint32_t id, Json message) {
  send_channel_text(window, id, message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

namespace {

std::string delivery_script(std::uint32_t id, const std::string& text) {
  return fmt::format("window.__SHELL__&&window.__SHELL__.deliver({},{});", id, text);
}

}  // namespace

void GtkShell::send_channel_text(const std::string& window, std::uint32_t id, std::string text) {
  run_on_main([this, window, script = delivery_script(id, text)] { evaluate_in(window, script); });
}

void GtkShell::send_page_channel_text(const std::string& window, std::uint64_t page_load,
                                      std::uint32_t id, std::string text) {
  run_on_main([this, window, page_load, script = delivery_script(id, text)] {
    // The page that opened the channel is gone; the new one must not get its messages.
    if (page_loads_.is_current(window, page_load)) evaluate_in(window, script);
  });
}

void GtkShell::evaluate_in(const std::string& window, const std::string& script) {
  WindowState* state = window_state(window);
  if (!state || !state->view) return;
  webkit_web_view_evaluate_javascript(state->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void GtkShell::begin_page_load(const std::string& window) {
  release_page_load(page_loads_.begin(window));
}

void GtkShell::release_page_load(PageLoadId ended) {
  if (ended == 0) return;
  events_.remove_page_load(ended);
  resources_.close_page_load(ended);
  dispatcher_->end_page_load(ended);
  // A page that went away never fetches the byte answers parked for it.
  std::erase_if(parked_results_,
                [ended](const auto& entry) { return entry.second.page_load == ended; });
}

void GtkShell::log(LogLevel level, std::string_view target, std::string message) {
  (void)write_log(level, target, std::move(message));
}

bool GtkShell::write_log(LogLevel level, std::string_view target, std::string message) {
  std::shared_ptr<Logger> logger;
  {
    std::lock_guard lock(logger_mutex_);
    logger = logger_;
  }
  if (!logger) return false;
  LogRecord record;
  record.level = level;
  record.target = std::string(target);
  record.message = std::move(message);
  logger->write(record);
  return true;
}

void GtkShell::set_logger(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(logger_mutex_);
  logger_ = std::move(logger);
}

void GtkShell::run_exit_hooks() {
  if (exiting_) return;
  exiting_ = true;
  if (on_run_event_) on_run_event_(*this, RunEvent{RunEvent::Kind::Exit});
  for (auto& facility : parts_.facilities) facility->shutdown(*this);
  resources_.close_all();
}

void GtkShell::exit(int code) {
  if (on_run_event_ && !exiting_) {
    RunEvent request{RunEvent::Kind::ExitRequested};
    request.exit_code = code;
    on_run_event_(*this, request);
  }
  run_exit_hooks();
  std::fflush(stdout);
  std::fflush(stderr);
  // Workers may still hold tasks; end without running static destructors under them.
  _exit(code);
}

Status GtkShell::restart() {
  std::vector<std::string> args = parts_.args;
  if (args.empty()) args.push_back(executable_);
  // The file to run first, then the argument vector with its own argv[0].
  std::vector<char*> argv{executable_.data()};
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_FILE_AND_ARGV_ZERO, nullptr, nullptr,
                     nullptr, &error)) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return make_error("failed to restart " + executable_ + ": " + message);
  }
  run_exit_hooks();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

Facility* GtkShell::facility(std::string_view name) {
  std::lock_guard lock(facilities_mutex_);
  for (auto& facility : parts_.facilities) {
    if (facility->name() == name) return facility.get();
  }
  return nullptr;
}

Status GtkShell::add_facility(std::unique_ptr<Facility> facility) {
  if (this->facility(facility->name())) {
    return make_error(fmt::format("a facility named {} is already registered", facility->name()));
  }
  if (auto status = facility->setup(*this); !status) {
    return make_error(
        fmt::format("failed to set up the {} facility: {}", facility->name(), status.message()));
  }
  dispatcher_->add_facility(*facility);
  std::lock_guard lock(facilities_mutex_);
  parts_.facilities.push_back(std::move(facility));
  return {};
}

std::string GtkShell::caller_window(WebKitWebView* view) const {
  for (const auto& [label, state] : windows_) {
    if (state.view == view) return label;
  }
  return {};
}

WindowState* GtkShell::window_state(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

std::vector<std::string> GtkShell::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, state] : windows_) labels.push_back(label);
  return labels;
}

WebKitWebView* GtkShell::automation_web_view() {
  on_ready();
  return windows_.empty() ? nullptr : windows_.begin()->second.view;
}

// Builder ------------------------------------------------------------------------------------

}  // namespace shell::gtk

namespace shell {

struct Builder::Parts : gtk::ShellParts {};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::facility(std::unique_ptr<Facility> facility) {
  parts_->facilities.push_back(std::move(facility));
  return *this;
}

Builder& Builder::commands(CommandHandler handler) {
  parts_->commands = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHandler handler) {
  parts_->setup = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  parts_->window_events = std::move(handler);
  return *this;
}

Builder& Builder::args(std::vector<std::string> launch_args) {
  parts_->args = std::move(launch_args);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(Config config) {
  auto shell = std::make_unique<gtk::GtkShell>(std::move(config), std::move(*parts_));
  if (auto status = shell->build(); !status) return status.error();
  return std::unique_ptr<App>(std::move(shell));
}

}  // namespace shell
