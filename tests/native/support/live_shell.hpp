// Runs the real shell (GTK window, web view, schemes, isolation frame) inside a test process and
// evaluates page scripts in it. Needs a display; the main loop is iterated by the caller.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <string>

#include "lib/app.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace shell::testing {

// Grants `keys` to the main window on local content, without a scope.
inline void grant(Config& config, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    acl::Grant grant;
    grant.windows = {"main"};
    config.permissions.operations[key].push_back(grant);
  }
}

// Runs `body` as an async function in `view`'s page; answers its result as JSON text.
inline Result<std::string> eval_in(WebKitWebView* view, const std::string& body,
                                   std::chrono::seconds timeout = std::chrono::seconds(60)) {
  // Shared with the callback, which may still come after a time-out and then frees it.
  struct Pending {
    bool done = false;
    bool abandoned = false;
    std::string json;
    std::string error;
  };
  auto* pending = new Pending;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          pending->error = error ? error->message : "script failed";
          g_clear_error(&error);
        } else {
          char* json = jsc_value_to_json(value, 0);
          pending->json = json ? json : "null";
          g_free(json);
          g_object_unref(value);
        }
        if (pending->abandoned) {
          delete pending;
        } else {
          pending->done = true;
        }
      },
      pending);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Wakes the blocking iteration now and then, so the deadline is seen on a quiet loop too.
  guint tick = g_timeout_add(
      100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!pending->done) {
    if (std::chrono::steady_clock::now() > deadline) {
      g_source_remove(tick);
      pending->abandoned = true;
      return make_error("script timed out");
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  std::unique_ptr<Pending> finished(pending);
  if (!finished->error.empty()) return make_error(finished->error);
  return finished->json;
}

class LiveShell {
 public:
  // Builds the program's real configuration, lets `adjust` change it, and opens the window.
  template <class Adjust>
  static Result<std::unique_ptr<LiveShell>> start(Builder builder, Adjust adjust) {
    auto config = tolva::generated_context();
    if (!config) return config.error();
    adjust(*config);
    auto app = builder.build(std::move(config).value());
    if (!app) return app.error();
    auto live = std::unique_ptr<LiveShell>(new LiveShell(std::move(app).value()));
    live->shell_->backend_events().loop_ready();
    if (auto ready = live->wait_for_bridge(); !ready) return ready.error();
    return live;
  }

  ~LiveShell() {
    // GTK objects outlive the test on purpose: tearing the web process down is slow and noisy.
    (void)app_.release();
  }

  Runtime& shell() { return *shell_; }
  gtk::GtkBackend& backend() { return dynamic_cast<gtk::GtkBackend&>(shell_->backend()); }
  WebKitWebView* view() { return backend().window_state("main")->view; }

  // Runs `body` as an async function in the page; answers its result as JSON text, or the
  // exception's message as an error.
  Result<std::string> eval(const std::string& body,
                           std::chrono::seconds timeout = std::chrono::seconds(60)) {
    return eval_in(view(), body, timeout);
  }

  // Iterates the main loop for a while (lets native work reach the page).
  void spin(std::chrono::milliseconds duration) {
    auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  }

  // Iterates the main loop until `done` holds; false when `timeout` passed first.
  template <class Done>
  bool spin_until(Done done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
    }
    return true;
  }

  // Marks the current page, so that wait_for_new_page() knows it from its successor.
  Status mark_page() {
    auto marked = eval("window.__shellTestEarlierPage = true; return true;");
    if (!marked) return marked.error();
    return {};
  }

  // Reloads the page as the web view's own reload would and waits for the new page's bridge.
  Status reload() {
    if (auto marked = mark_page(); !marked) return marked;
    webkit_web_view_reload(view());
    return wait_for_new_page();
  }

  // Waits until a page other than the marked one has loaded with its bridge.
  Status wait_for_new_page() { return wait_for_bridge("!window.__shellTestEarlierPage"); }

 private:
  explicit LiveShell(std::unique_ptr<App> app)
      : app_(std::move(app)), shell_(dynamic_cast<Runtime*>(app_.get())) {}

  Status wait_for_bridge(const std::string& also = "true") {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      auto state =
          eval("return document.readyState === 'complete' && !!window.__SHELL__ && (" + also + ");",
               std::chrono::seconds(5));
      if (state && *state == "true") return {};
      spin(std::chrono::milliseconds(50));
    }
    return make_error("the page did not load");
  }

  std::unique_ptr<App> app_;
  Runtime* shell_;
};

}  // namespace shell::testing
