// Windows and their web views.
#include <fmt/format.h>

#include "platform/gtk/context_menu.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "runtime/guarded_task.hpp"

namespace shell::gtk {

namespace {

struct WindowRef {
  GtkShell* shell;
  std::string label;
};

gboolean delete_event_cb(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  ref->shell->request_close(ref->label);
  return TRUE;  // request_close destroys the window itself unless the close is prevented
}

void destroy_cb(GtkWidget*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  ref->shell->window_destroyed(ref->label);
}

gboolean window_state_cb(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  if (WindowState* state = ref->shell->window_state(ref->label)) {
    state->minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    state->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    state->focused = event->new_window_state & GDK_WINDOW_STATE_FOCUSED;
  }
  return FALSE;
}

gboolean close_accel_cb(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  ref->shell->request_close(ref->label);
  return TRUE;
}

gboolean quit_accel_cb(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  static_cast<WindowRef*>(data)->shell->exit(0);
  return TRUE;
}

void free_window_ref(gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }

constexpr const char* kIpcHandler = "shellIpc";

gboolean ipc_message_cb(WebKitUserContentManager*, JSCValue* message,
                        WebKitScriptMessageReply* reply, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  // Once dispatched, the call answers its own failures; this catches those before it was.
  try {
    ref->shell->handle_ipc_message(ref->label, message, reply);
  } catch (const std::exception& error) {
    webkit_script_message_reply_return_error_message(reply, failed_call_text(error.what()).c_str());
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply,
                                                     failed_call_text("unknown exception").c_str());
  }
  return TRUE;
}

// One content manager per window: a script message names its window by the manager it reached.
WebKitUserContentManager* content_manager_for(const std::vector<std::string>& scripts) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (const auto& source : scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kIpcHandler,
                                                                         nullptr);
  return manager;
}

GtkWidget* web_view_create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // Pages never open windows of their own; links to the outside go through the opener.
  return nullptr;
}

gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string_view uri = webkit_uri_request_get_uri(request);
  // Only the program's own pages load in the window (and about:blank for the frames).
  const auto* isolation_origin = static_cast<const std::string*>(data);
  if (within_origin(uri, kAppOrigin) || within_origin(uri, *isolation_origin) ||
      uri.starts_with("about:")) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Committed: the previous document is gone and the new one is about to run.
void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) ref->shell->begin_page_load(ref->label);
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      break;
  }
  return "it was terminated";
}

void web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  ref->shell->renderer_ended(ref->label, termination_text(reason));
}

gboolean context_menu_cb(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  remove_navigation_items(menu);
  // Nothing left to offer: show no menu at all.
  return webkit_context_menu_get_n_items(menu) == 0;
}

GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 ||
      icon.width == 0) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

Status GtkShell::create_window(const WindowConfig& config) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return make_error("failed to create the window " + config.label);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (GdkPixbuf* icon = icon_pixbuf(config_.icon)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  WebKitUserContentManager* content = content_manager_for(init_scripts_);
  g_signal_connect_data(content, "script-message-with-reply-received::shellIpc",
                        G_CALLBACK(ipc_message_cb), new WindowRef{this, config.label},
                        free_window_ref, GConnectFlags{});
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", content,
                                            "is-controlled-by-automation", automation_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, automation_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "create", G_CALLBACK(web_view_create_cb), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), &isolation_origin_);
  g_signal_connect_data(view, "load-changed", G_CALLBACK(load_changed_cb),
                        new WindowRef{this, config.label}, free_window_ref, GConnectFlags{});
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(web_process_terminated_cb),
                        new WindowRef{this, config.label}, free_window_ref, GConnectFlags{});
  g_signal_connect(view, "context-menu", G_CALLBACK(context_menu_cb), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  windows_[config.label] = WindowState{window, view, content};
  g_signal_connect_data(window, "delete-event", G_CALLBACK(delete_event_cb),
                        new WindowRef{this, config.label}, free_window_ref, GConnectFlags{});
  g_signal_connect_data(window, "destroy", G_CALLBACK(destroy_cb),
                        new WindowRef{this, config.label}, free_window_ref, GConnectFlags{});
  g_signal_connect_data(window, "window-state-event", G_CALLBACK(window_state_cb),
                        new WindowRef{this, config.label}, free_window_ref, GConnectFlags{});
  install_accelerators(window, config.label);

  std::string url = std::string(kAppOrigin) + "/";
  if (config.url != "index.html") url += config.url;
  webkit_web_view_load_uri(view, url.c_str());
  if (config.visible) {
    gtk_widget_show_all(window);
    if (config.focus) gtk_window_present(GTK_WINDOW(window));
  } else {
    gtk_widget_show(GTK_WIDGET(view));
  }
  return {};
}

void GtkShell::install_accelerators(GtkWidget* window, const std::string& label) {
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_accel_group_connect(
      accelerators, GDK_KEY_w, GDK_CONTROL_MASK, GtkAccelFlags{},
      g_cclosure_new(G_CALLBACK(close_accel_cb), new WindowRef{this, label}, free_window_ref));
  gtk_accel_group_connect(
      accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags{},
      g_cclosure_new(G_CALLBACK(quit_accel_cb), new WindowRef{this, label}, free_window_ref));
  gtk_window_add_accel_group(GTK_WINDOW(window), accelerators);
  g_object_unref(accelerators);
}

void GtkShell::request_close(const std::string& label) {
  WindowState* state = window_state(label);
  if (!state) return;
  WindowEvent event{WindowEvent::Kind::CloseRequested, label};
  if (parts_.window_events) parts_.window_events(*this, event);
  if (event.prevent_close) return;
  gtk_widget_destroy(state->window);
}

void GtkShell::window_destroyed(const std::string& label) {
  windows_.erase(label);
  release_page_load(page_loads_.end(label));
  WindowEvent event{WindowEvent::Kind::Destroyed, label};
  if (parts_.window_events) parts_.window_events(*this, event);
  // With its last window gone the program has nothing left to show.
  if (windows_.empty() && !exiting_) exit(0);
}

// A renderer that ended leaves a blank window: its page is over, and it is loaded again.
void GtkShell::renderer_ended(const std::string& label, const char* why) {
  log(LogLevel::Error, "shell::webview",
      fmt::format("the web process of window {} ended ({}); loading its page again", label, why));
  begin_page_load(label);
  if (WindowState* state = window_state(label)) webkit_web_view_reload(state->view);
}

Status GtkShell::window_show(const std::string& label) {
  WindowState* state = window_state(label);
  if (!state) return make_error("window not found: " + label);
  gtk_widget_show(state->window);
  return {};
}

Status GtkShell::window_hide(const std::string& label) {
  WindowState* state = window_state(label);
  if (!state) return make_error("window not found: " + label);
  gtk_widget_hide(state->window);
  return {};
}

Status GtkShell::window_focus(const std::string& label) {
  WindowState* state = window_state(label);
  if (!state) return make_error("window not found: " + label);
  gtk_window_present(GTK_WINDOW(state->window));
  return {};
}

Status GtkShell::window_unminimize(const std::string& label) {
  WindowState* state = window_state(label);
  if (!state) return make_error("window not found: " + label);
  gtk_window_deiconify(GTK_WINDOW(state->window));
  return {};
}

Result<WindowInfo> GtkShell::window_info(const std::string& label) {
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
  info.minimized = state->minimized;
  info.maximized = gtk_window_is_maximized(window);
  info.resizable = gtk_window_get_resizable(window);
  info.scale_factor = gtk_widget_get_scale_factor(state->window);
  return info;
}

}  // namespace shell::gtk
