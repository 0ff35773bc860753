// Windows and their web views.
#include <fmt/format.h>

#include "platform/gtk/context_menu.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/icon_pixbuf.hpp"
#include "runtime/guarded_task.hpp"

namespace shell::gtk {

namespace {

// This name must match the "::shellIpc" detail of the signal connected in new_web_view, or no
// message reaches ipc_message_cb.
constexpr const char* kIpcHandler = "shellIpc";

// This names the backend and window label a callback acts for. Each connection owns its own copy,
// deleted by free_window_ref when the closure is destroyed.
struct WindowRef {
  GtkBackend* backend;
  std::string label;
};

void free_window_ref(gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }

// Connects `callback` to `signal` of `instance` with a reference to the window that owns it.
template <class Callback>
void connect(gpointer instance, const char* signal, Callback callback, GtkBackend* backend,
             const std::string& label) {
  g_signal_connect_data(instance, signal, G_CALLBACK(callback), new WindowRef{backend, label},
                        free_window_ref, GConnectFlags{});
}

gboolean delete_event_cb(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  ref->backend->events().close_requested(ref->label);
  // Returning TRUE stops GTK's default handler, which would destroy the window at once.
  return TRUE;  // destroyed through destroy_window unless the close is prevented
}

void destroy_cb(GtkWidget*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  // This runs for every destruction, whatever caused it, so the map entry and the runtime's notice
  // follow each closed window.
  ref->backend->forget_window(ref->label);
}

gboolean window_state_cb(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  if (WindowState* state = ref->backend->window_state(ref->label)) {
    // Only the iconified bit is kept; window_info reports minimized from this flag. Returning
    // FALSE lets other handlers see the event.
    state->minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  }
  return FALSE;
}

// Ctrl+W takes the same path as the window's close button, so the runtime can still prevent it.
gboolean close_accel_cb(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  ref->backend->events().close_requested(ref->label);
  return TRUE;
}

// Ctrl+Q asks the runtime to quit rather than closing only this window.
gboolean quit_accel_cb(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  static_cast<WindowRef*>(data)->backend->events().quit_requested();
  return TRUE;
}

gboolean ipc_message_cb(WebKitUserContentManager*, JSCValue* message,
                        WebKitScriptMessageReply* reply, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  // Once dispatched, the call answers its own failures; this catches those before it was.
  try {
    ref->backend->handle_script_message(ref->label, message, reply);
  } catch (const std::exception& error) {
    // The failure goes back to the page as this call's error.
    webkit_script_message_reply_return_error_message(reply, failed_call_text(error.what()).c_str());
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply,
                                                     failed_call_text("unknown exception").c_str());
  }
  // TRUE tells WebKit the message is handled: the reply was given here, or the runtime will give
  // it later.
  return TRUE;
}

// One content manager per window: a script message names its window by the manager it reached.
GObjectPtr<WebKitUserContentManager> content_manager_for(const std::vector<std::string>& scripts) {
  auto manager = adopt(webkit_user_content_manager_new());
  for (const auto& source : scripts) {
    // Each init script is injected into the top frame only, at document start, before the page's
    // own scripts run.
    UserScriptPtr script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager.get(), script.get());
  }
  // The null world name registers the handler in the default script world.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager.get(), kIpcHandler,
                                                                         nullptr);
  return manager;
}

GtkWidget* web_view_create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // Pages never open windows of their own; links to the outside go through the opener.
  return nullptr;
}

gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  // Other decisions, such as responses, keep WebKit's default handling; only navigations are
  // filtered.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string_view uri = webkit_uri_request_get_uri(request);
  // Only the program's own pages load in the window (and about:blank for the frames).
  const auto* backend = static_cast<const GtkBackend*>(data);
  // A URI under kAppOrigin, under the isolation origin, or starting with "about:" proceeds. Any
  // other, for example an outside https link, is dropped and the view stays on its page.
  if (within_origin(uri, kAppOrigin) || within_origin(uri, backend->isolation_origin()) ||
      uri.starts_with("about:")) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Committed: the previous document is gone and the new one is about to run.
void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  // One load can raise both events: committed first, then finished.
  if (event == WEBKIT_LOAD_COMMITTED) ref->backend->events().page_load_committed(ref->label);
  if (event == WEBKIT_LOAD_FINISHED) ref->backend->carrier_page_loaded(ref->label);
}

gboolean user_message_cb(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  // The backend's answer is returned so WebKit knows whether the message was handled.
  return ref->backend->handle_user_message(ref->label, message);
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded the memory limit";
    // A termination through the API, like any reason the switch does not name, gets the generic
    // wording.
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      break;
  }
  return "it was terminated";
}

void web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  ref->backend->events().renderer_ended(ref->label, termination_text(reason));
}

gboolean context_menu_cb(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  remove_navigation_items(menu);
  // Nothing left to offer: show no menu at all.
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

GtkWidget* GtkBackend::new_toplevel(const WindowConfig& config) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return nullptr;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  // The hint applies when either bound is positive; the other bound is then passed as given.
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // The icon also becomes the default for windows made later. A malformed icon leaves the
  // toolkit's default in place.
  if (auto icon = icon_pixbuf(events_->config().icon)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon.get());
    gtk_window_set_default_icon(icon.get());
  }
  return window;
}

WebKitWebView* GtkBackend::new_web_view(const std::string& label) {
  // Each view gets a fresh manager with the same init scripts, so the handler connected below can
  // carry this window's label.
  auto content = content_manager_for(init_scripts_);
  connect(content.get(), "script-message-with-reply-received::shellIpc", ipc_message_cb, this,
          label);
  // The view keeps its own reference to the content manager.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                            "user-content-manager", content.get(),
                                            "is-controlled-by-automation", automation_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Developer tools are enabled only when the view runs under automation.
  webkit_settings_set_enable_developer_extras(settings, automation_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "create", G_CALLBACK(web_view_create_cb), nullptr);
  // decide_policy_cb gets the backend without a label, since its check does not depend on the
  // window.
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(context_menu_cb), nullptr);
  connect(view, "load-changed", load_changed_cb, this, label);
  connect(view, "user-message-received", user_message_cb, this, label);
  connect(view, "web-process-terminated", web_process_terminated_cb, this, label);
  return view;
}

Status GtkBackend::create_window(const WindowConfig& config) {
  GtkWidget* window = new_toplevel(config);
  if (!window) return make_error("failed to create the window " + config.label);
  WebKitWebView* view = new_web_view(config.label);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The entry is stored before the load starts, so callbacks that look up this label find it.
  windows_[config.label] = WindowState{window, view};
  connect(window, "delete-event", delete_event_cb, this, config.label);
  connect(window, "destroy", destroy_cb, this, config.label);
  connect(window, "window-state-event", window_state_cb, this, config.label);
  install_accelerators(window, config.label);

  // Example: "index.html" loads kAppOrigin + "/", while "settings.html" loads kAppOrigin +
  // "/settings.html".
  std::string url = std::string(kAppOrigin) + "/";
  if (config.url != "index.html") url += config.url;
  webkit_web_view_load_uri(view, url.c_str());
  if (config.visible) {
    gtk_widget_show_all(window);
    if (config.focus) gtk_window_present(GTK_WINDOW(window));
  } else {
    // A hidden window shows its view now, so a later gtk_widget_show on the toplevel alone, as in
    // window_show, displays the page too.
    gtk_widget_show(GTK_WIDGET(view));
  }
  return {};
}

void GtkBackend::install_accelerators(GtkWidget* window, const std::string& label) {
  // adopt releases this reference at scope end; the window keeps the group through its own
  // reference.
  auto accelerators = adopt(gtk_accel_group_new());
  // Each accelerator gets its own WindowRef, deleted with its closure.
  gtk_accel_group_connect(
      accelerators.get(), GDK_KEY_w, GDK_CONTROL_MASK, GtkAccelFlags{},
      g_cclosure_new(G_CALLBACK(close_accel_cb), new WindowRef{this, label}, free_window_ref));
  gtk_accel_group_connect(
      accelerators.get(), GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags{},
      g_cclosure_new(G_CALLBACK(quit_accel_cb), new WindowRef{this, label}, free_window_ref));
  gtk_window_add_accel_group(GTK_WINDOW(window), accelerators.get());
}

void GtkBackend::destroy_window(const std::string& label) {
  // Destroying the widget fires destroy_cb, which erases the entry and tells the runtime. An
  // unknown label does nothing.
  if (WindowState* state = window_state(label)) gtk_widget_destroy(state->window);
}

void GtkBackend::forget_window(const std::string& label) {
  // The entry is erased first, so by the time the runtime is told, the label no longer resolves
  // here.
  windows_.erase(label);
  events_->window_destroyed(label);
}

void GtkBackend::reload(const std::string& label) {
  if (WindowState* state = window_state(label)) webkit_web_view_reload(state->view);
}

void GtkBackend::evaluate_script(const std::string& label, const std::string& script) {
  WindowState* state = window_state(label);
  if (!state || !state->view) return;
  // No callback is passed, so the result and any script error are dropped.
  webkit_web_view_evaluate_javascript(state->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

std::optional<std::string> GtkBackend::page_url(const std::string& label) const {
  auto it = windows_.find(label);
  // An unknown label and a view with no URI both give nullopt.
  const char* uri = it == windows_.end() ? nullptr : webkit_web_view_get_uri(it->second.view);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

WindowState* GtkBackend::window_state(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// This is a linear search over all windows; a view not found gives an empty label.
std::string GtkBackend::window_of(WebKitWebView* view) const {
  for (const auto& [label, state] : windows_) {
    if (state.view == view) return label;
  }
  return {};
}

GtkWindow* GtkBackend::parent_for(const std::string& label) {
  WindowState* state = window_state(label);
  return state ? GTK_WINDOW(state->window) : nullptr;
}

std::vector<std::string> GtkBackend::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, state] : windows_) labels.push_back(label);
  return labels;
}

Status GtkBackend::window_show(const std::string& label) {
  WindowState* state = window_state(label);
  if (!state) return make_error("window not found: " + label);
  // Only the toplevel is shown; its view was shown when the window was created.
  gtk_widget_show(state->window);
  return {};
}

Status GtkBackend::window_hide(const std::string& label) {
  WindowState* state = window_state(label);
  if (!state) return make_error("window not found: " + label);
  gtk_widget_hide(state->window);
  return {};
}

Status GtkBackend::window_focus(const std::string& label) {
  WindowState* state = window_state(label);
  if (!state) return make_error("window not found: " + label);
  // Presenting raises the window and asks the window manager for focus, showing it first if it is
  // hidden.
  gtk_window_present(GTK_WINDOW(state->window));
  return {};
}

Status GtkBackend::window_unminimize(const std::string& label) {
  WindowState* state = window_state(label);
  if (!state) return make_error("window not found: " + label);
  gtk_window_deiconify(GTK_WINDOW(state->window));
  return {};
}

Result<WindowInfo> GtkBackend::window_info(const std::string& label) {
  WindowState* state = window_state(label);
  if (!state) return make_error("window not found: " + label);
  GtkWindow* window = GTK_WINDOW(state->window);
  WindowInfo info;
  info.label = label;
  const char* title = gtk_window_get_title(window);
  info.title = title ? title : "";
  gtk_window_get_size(window, &info.width, &info.height);
  gtk_window_get_position(window, &info.x, &info.y);
  info.visible = gtk_widget_get_visible(state->window);
  info.focused = gtk_window_is_active(window);
  // minimized comes from the flag window_state_cb keeps, false until an iconify event arrives.
  info.minimized = state->minimized;
  info.maximized = gtk_window_is_maximized(window);
  info.resizable = gtk_window_get_resizable(window);
  info.scale_factor = gtk_widget_get_scale_factor(state->window);
  return info;
}

}  // namespace shell::gtk
