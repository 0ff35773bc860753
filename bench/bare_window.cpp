// The floor of the start-up and memory figures: one GTK window with one web view showing the
// program's own embedded interface, with nothing of the shell around it (no bridge, no isolation
// frame, no facilities). The page finds a stand-in for the bridge that never answers, so it stays
// at its first screen, as the program's does until its start-up calls return.
//
// Writes "First paint" on standard output when the page reports its first contentful paint through
// a plain script message, the same moment the program's page reports through the bridge.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "lib/embedded.hpp"

namespace {

constexpr char kScheme[] = "bare";
constexpr char kCsp[] = "default-src 'self'; style-src 'self' 'unsafe-inline'";

// Runs before the interface's own script.
constexpr char kPageScript[] = R"JS(
window.__SHELL__ = {
  invoke: () => new Promise(() => {}),
  registerChannel: () => ({ id: 1, arg: '__CHANNEL__:1' }),
  unregisterChannel: () => {},
};
new PerformanceObserver((entries) => {
  if (entries.getEntries().some((entry) => entry.name === 'first-contentful-paint')) {
    window.webkit.messageHandlers.bench.postMessage('first-paint');
  }
}).observe({ type: 'paint', buffered: true });
)JS";

void finish_not_found(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  shell::ServeOptions options;
  options.base_csp = kCsp;
  options.random64 = [] {
    return static_cast<std::uint64_t>(g_random_int()) << 32 | g_random_int();
  };
  auto served = shell::serve_asset(tolva::main_assets(),
                                   webkit_uri_scheme_request_get_path(request), options);
  if (!served) return finish_not_found(request, served.message());
  auto* bytes = new std::vector<std::uint8_t>(std::move(served->bytes));
  GBytes* data = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
  if (served->csp) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::printf("First paint\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
  // The program's own cache model, so that the two differ only by what the shell adds.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "bench");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", manager, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "bare://localhost/index.html");
  gtk_main();
  return 0;
}
