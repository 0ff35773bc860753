// The command bridge against a bare WebKitGTK page in the same run: small round trips through a
// plain script-message handler, and 50 MB both ways through a plain custom scheme. Prints each
// figure and its ratio to the bare floor.
#include <fmt/format.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <numeric>

#include "bench_row.hpp"
#include "support/live_shell.hpp"

namespace {

using shell::Bytes;
using shell::Json;
constexpr std::size_t kBulkBytes = 50u * 1000u * 1000u;

class BenchFacility final : public shell::Facility {
 public:
  std::string_view name() const override { return "bench"; }
  void invoke(shell::Context&, shell::Invocation call) override {
    if (call.operation == "ping") return call.respond.resolve(call.payload.args.value("n", 0));
    if (call.operation == "sink") {
      return call.respond.resolve(call.payload.body ? call.payload.body->size() : 0);
    }
    if (call.operation == "source") return call.respond.resolve_bytes(Bytes(kBulkBytes, 7));
    call.respond.reject(shell::unknown_operation(call));
  }
};

// A bare page: a script-message handler that replies, and a scheme that takes and gives bytes.
class BarePage {
 public:
  BarePage() {
    context_ = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context_, "bare", serve, nullptr, nullptr);
    manager_ = webkit_user_content_manager_new();
    g_signal_connect(manager_, "script-message-with-reply-received::bare", G_CALLBACK(reply),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager_, "bare",
                                                                           nullptr);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", manager_, nullptr));
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, "bare://page/index.html");
  }
  WebKitWebView* view() { return view_; }

 private:
  static gboolean reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* r,
                        gpointer) {
    webkit_script_message_reply_return_value(r, value);
    return TRUE;
  }

  static void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    auto* bytes = new Bytes;
    if (path == "/sink") {
      GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
      std::size_t total = 0;
      if (body) {
        Bytes chunk(1 << 20);
        gsize n = 0;
        while (g_input_stream_read_all(body, chunk.data(), chunk.size(), &n, nullptr, nullptr) &&
               n) {
          total += n;
          bytes->insert(bytes->end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
          if (n < chunk.size()) break;
        }
        g_object_unref(body);
      }
      std::string text = std::to_string(total);
      bytes->assign(text.begin(), text.end());
    } else if (path == "/source") {
      bytes->assign(kBulkBytes, 7);
    } else {
      std::string page = "<!doctype html><title>bare</title>";
      bytes->assign(page.begin(), page.end());
    }
    GBytes* data = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
    webkit_uri_scheme_response_set_content_type(
        response, path == "/index.html" ? "text/html" : "application/octet-stream");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
  }

  WebKitWebContext* context_;
  WebKitUserContentManager* manager_;
  WebKitWebView* view_;
  GtkWidget* window_;
};

double measure(WebKitWebView* view, const std::string& body) {
  auto result = shell::testing::eval_in(view, body, std::chrono::seconds(300));
  if (!result) {
    std::fprintf(stderr, "benchmark script failed: %s\n", result.message().c_str());
    std::exit(1);
  }
  return Json::parse(*result).get<double>();
}

const char* kShellInvokes = R"(
  for (let i = 0; i < 100; i++) await window.__SHELL__.invoke('bench:ping', {n: i});
  const start = performance.now();
  for (let i = 0; i < 2000; i++) await window.__SHELL__.invoke('bench:ping', {n: i});
  return performance.now() - start;)";
const char* kBareInvokes = R"(
  for (let i = 0; i < 100; i++) await window.webkit.messageHandlers.bare.postMessage({n: i});
  const start = performance.now();
  for (let i = 0; i < 2000; i++) await window.webkit.messageHandlers.bare.postMessage({n: i});
  return performance.now() - start;)";
const char* kShellUpload = R"(
  const data = new Uint8Array(50000000).fill(3);
  const start = performance.now();
  const n = await window.__SHELL__.invoke('bench:sink', {}, data);
  if (n !== 50000000) throw new Error('received ' + n);
  return performance.now() - start;)";
const char* kBareUpload = R"(
  const data = new Uint8Array(50000000).fill(3);
  const start = performance.now();
  const n = Number(await (await fetch('/sink', {method: 'POST', body: data})).text());
  if (n !== 50000000) throw new Error('received ' + n);
  return performance.now() - start;)";
const char* kShellDownload = R"(
  const start = performance.now();
  const bytes = await window.__SHELL__.invoke('bench:source', {});
  if (bytes.length !== 50000000) throw new Error('got ' + bytes.length);
  return performance.now() - start;)";
const char* kBareDownload = R"(
  const start = performance.now();
  const bytes = new Uint8Array(await (await fetch('/source')).arrayBuffer());
  if (bytes.length !== 50000000) throw new Error('got ' + bytes.length);
  return performance.now() - start;)";

// The median of a few runs, alternating the two sides so drift hits both alike.
std::pair<double, double> compare(WebKitWebView* ours, const char* our_script, WebKitWebView* bare,
                                  const char* bare_script, int runs) {
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(measure(ours, our_script));
    b.push_back(measure(bare, bare_script));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(a), median(b)};
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  shell::Builder builder;
  builder.facility(std::make_unique<BenchFacility>());
  auto live = shell::testing::LiveShell::start(std::move(builder), [](shell::Config& config) {
    shell::testing::grant(config, {"bench:ping", "bench:sink", "bench:source"});
  });
  if (!live) {
    std::fprintf(stderr, "%s\n", live.message().c_str());
    return 1;
  }
  BarePage bare;
  while (webkit_web_view_is_loading(bare.view())) g_main_context_iteration(nullptr, TRUE);

  struct Row {
    const char* name;
    const char* ours;
    const char* floor;
    int runs;
    double per;  // the measured milliseconds divided by this give seconds of one unit
    const char* floor_name;
  } rows[] = {
      {"2,000 small invokes, per round trip", kShellInvokes, kBareInvokes, 5, 2000.0 * 1000.0,
       "bare script message"},
      {"50 MB page -> native", kShellUpload, kBareUpload, 3, 1000.0, "bare custom scheme"},
      {"50 MB native -> page", kShellDownload, kBareDownload, 3, 1000.0, "bare custom scheme"},
  };
  for (const auto& row : rows) {
    auto [ours, floor] = compare((*live)->view(), row.ours, bare.view(), row.floor, row.runs);
    bench::print_row(row.name, bench::seconds_text(ours / row.per),
                     bench::seconds_text(floor / row.per) + " " + row.floor_name, ours / floor);
  }
  std::fflush(stdout);
  _exit(0);
}
