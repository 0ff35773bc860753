// The command bridge against a bare WebKitGTK page in the same run: small round trips through a
// plain script-message handler, and 50 MB both ways through a plain custom scheme. Prints one line
// per figure, `ROW|figure|ours|floor|ratio`, for the table `make bench` gathers. With `--where` it
// first prints where a small call's time goes, as `#` lines.
#include <brotli/encode.h>
#include <fmt/format.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstring>
#include <numeric>

#include "bench_row.hpp"
#include "support/live_shell.hpp"

namespace {

using shell::Bytes;
using shell::Json;
// 50,000,000 bytes in decimal units, the same count the page scripts check with their `50000000`
// literals.
constexpr std::size_t kBulkBytes = 50u * 1000u * 1000u;

// Answers three operations: ping resolves the `n` argument (0 when it is absent), sink resolves
// the size of the attached body (0 when there is none), and source resolves 50 MB of the byte 7.
// Any other operation is rejected through unknown_operation.
class BenchFacility final : public shell::Facility {
 public:
  std::string_view name() const override { return "bench"; }
  void invoke(shell::Context&, shell::Invocation call) override {
    // For example `{n: 5}` resolves 5, so each small round trip carries a few bytes of JSON each
    // way.
    if (call.operation == "ping") return call.respond.resolve(call.payload.args.value("n", 0));
    if (call.operation == "sink") {
      return call.respond.resolve(call.payload.body ? call.payload.body->size() : 0);
    }
    if (call.operation == "source") return call.respond.resolve_bytes(Bytes(kBulkBytes, 7));
    call.respond.reject(shell::unknown_operation(call));
  }
};

// The program's assets with a still entry page: the interface's own animations would otherwise
// weigh on every round trip, and the bare page runs none either.
class StillPageAssets {
 public:
  // Copies the program's table and replaces its `/index.html` entry with a Brotli-compressed empty
  // page. The object must outlive the shell, since table() hands out a pointer to a member; main
  // keeps it in a unique_ptr declared outside the config callback.
  explicit StillPageAssets(const shell::AssetTable& program) : table_(program) {
    const std::string page = "<!doctype html><title>bench</title><body></body>";
    // The buffer is sized to Brotli's worst-case bound first; BrotliEncoderCompress then writes
    // the real compressed length back into `size`, and the resize below trims the buffer to it.
    std::size_t size = BrotliEncoderMaxCompressedSize(page.size());
    page_.resize(size);
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                          page.size(), reinterpret_cast<const std::uint8_t*>(page.data()), &size,
                          page_.data());
    page_.resize(size);
    for (const auto& entry : program.entries) {
      // Only the entry keyed exactly `/index.html` is swapped; every other entry keeps its place
      // and content.
      entries_.push_back(entry.key == "/index.html" ? shell::AssetEntry{entry.key, page_} : entry);
    }
    table_.entries = entries_;
    table_.pages = {};
  }
  const shell::AssetTable* table() const { return &table_; }

 private:
  Bytes page_;
  std::vector<shell::AssetEntry> entries_;
  shell::AssetTable table_;
};

// A bare page: a script-message handler that replies, and a scheme that takes and gives bytes.
class BarePage {
 public:
  // Builds its own web context, so the bare page shares no scheme handlers or caches with the
  // shell's view. It renders in an offscreen window. The load started here is asynchronous, and
  // main spins the main context until it finishes before measuring anything.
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
  // Echoes the posted value back as the reply, so the page's awaited postMessage resolves with
  // what it sent. Returning TRUE marks the message as handled.
  static gboolean reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* r,
                        gpointer) {
    webkit_script_message_reply_return_value(r, value);
    return TRUE;
  }

  // Serves three kinds of path. `/sink` counts the POST body and replies with that count as
  // decimal text. `/source` returns 50 MB of the byte 7. Every other path gets a tiny HTML page.
  // Only `/index.html` is labelled text/html.
  static void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    auto* bytes = new Bytes;
    if (path == "/sink") {
      GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
      std::size_t total = 0;
      if (body) {
        Bytes chunk(1 << 20);
        gsize n = 0;
        // read_all fills the whole 1 MiB chunk unless the stream ends, so a short read means the
        // end was reached and the loop stops without another call. A 50,000,000-byte upload gives
        // 47 full chunks (49,283,072 bytes) and then one of 716,928.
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
    // The GBytes owns the heap vector through its free function, and the stream and response hold
    // their own references. That lets the three local references be dropped once the request is
    // finished; the vector is deleted when the last reference goes.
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

// Runs a script body in the view and waits up to 300 s for it. Any failure ends the whole process
// with status 1. The result is the JSON number the script returns, in milliseconds.
double measure(WebKitWebView* view, const std::string& body) {
  auto result = shell::testing::eval_in(view, body, std::chrono::seconds(300));
  if (!result) {
    std::fprintf(stderr, "benchmark script failed: %s\n", result.message().c_str());
    std::exit(1);
  }
  return Json::parse(*result).get<double>();
}

// 100 untimed warm-up calls come first, then 2,000 calls each awaited in turn, so the total is a
// sum of sequential round trips rather than overlapped ones.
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
// The count check makes a truncated transfer throw, and measure then exits instead of reporting a
// time for fewer bytes.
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

// ours and floor are the median milliseconds of each side. ratio is the median of the per-run
// ratios, which need not equal ours / floor.
struct Comparison {
  double ours;
  double floor;
  double ratio;
};

// Medians of a few runs, alternating the two sides so drift hits both alike; the ratio is the
// median of each run's own ratio, which a machine busy with other work disturbs least.
Comparison compare(WebKitWebView* ours, const char* our_script, WebKitWebView* bare,
                   const char* bare_script, int runs) {
  // Example with 5 runs and per-run ratios 1.1, 1.3, 1.2, 1.4, 1.0: sorted, index 5/2 = 2 gives
  // 1.2. With an even run count the upper middle value is taken.
  std::vector<double> a, b, ratios;
  for (int i = 0; i < runs; ++i) {
    a.push_back(measure(ours, our_script));
    b.push_back(measure(bare, bare_script));
    ratios.push_back(a.back() / b.back());
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(a), median(b), median(ratios)};
}

// The parts of one small call, each timed alone in the shell's page, per round trip.
const char* kFrameHop = R"(
  const frame = document.querySelector('iframe');
  const origin = new URL(frame.src).origin;
  const once = (id) => new Promise((resolve) => {
    const listen = (event) => {
      if (event.data && event.data.id === id) { removeEventListener('message', listen); resolve(); }
    };
    addEventListener('message', listen);
    const data = new TextEncoder().encode(JSON.stringify({n: id}));
    frame.contentWindow.postMessage({type: 'invoke', id, cmd: 'bench:ping', contentType: 'json', data},
                                    origin, [data.buffer]);
  });
  for (let i = 0; i < 100; i++) await once(1e9 + i);
  const start = performance.now();
  for (let i = 0; i < 2000; i++) await once(2e9 + i);
  return (performance.now() - start) / 2000;)";
// Times one AES-GCM encryption of a small JSON payload with 30 bytes of additional data, averaged
// per call after 100 warm-ups.
const char* kWebCryptoSeal = R"(
  const key = await crypto.subtle.importKey('raw', new Uint8Array(32), {name: 'AES-GCM'}, false, ['encrypt']);
  const data = new TextEncoder().encode(JSON.stringify({n: 1}));
  const seal = () => crypto.subtle.encrypt({name: 'AES-GCM', iv: crypto.getRandomValues(new Uint8Array(12)),
                                            additionalData: new Uint8Array(30)}, key, data);
  for (let i = 0; i < 100; i++) await seal();
  const start = performance.now();
  for (let i = 0; i < 2000; i++) await seal();
  return (performance.now() - start) / 2000;)";
// Posts to the shell's own `shellIpc` handler with a made-up sealed field (base64 of forty 'x'),
// timing the script-message path as far as the native side's answer, averaged per call.
const char* kRefusedScriptMessage = R"(
  const post = () => window.webkit.messageHandlers.shellIpc.postMessage(
      {cmd: 'bench:ping', payload: 'json', sealed: btoa('x'.repeat(40))});
  for (let i = 0; i < 100; i++) await post();
  const start = performance.now();
  for (let i = 0; i < 2000; i++) await post();
  return (performance.now() - start) / 2000;)";
// The same calls as kBareInvokes, but divided by 2,000 so it yields milliseconds per round trip
// like the other `#` parts.
const char* kBareRoundTrip = R"(
  for (let i = 0; i < 100; i++) await window.webkit.messageHandlers.bare.postMessage({n: i});
  const start = performance.now();
  for (let i = 0; i < 2000; i++) await window.webkit.messageHandlers.bare.postMessage({n: i});
  return (performance.now() - start) / 2000;)";
// A single AES-GCM encryption over 50 MB, giving the cost of sealing alone at bulk size.
const char* kWebCryptoBulk = R"(
  const key = await crypto.subtle.importKey('raw', new Uint8Array(32), {name: 'AES-GCM'}, false, ['encrypt']);
  const data = new Uint8Array(50000000).fill(3);
  const start = performance.now();
  await crypto.subtle.encrypt({name: 'AES-GCM', iv: new Uint8Array(12)}, key, data);
  return performance.now() - start;)";

// The same echo as BarePage::reply, for attaching to the shell's own view.
gboolean bare_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* r,
                    gpointer) {
  webkit_script_message_reply_return_value(r, value);
  return TRUE;
}

// The buffer is listed as transferable, so it moves to the frame instead of being copied. The wait
// ends only on the message carrying id 3e9.
const char* kFrameHopBulk = R"(
  const frame = document.querySelector('iframe');
  const origin = new URL(frame.src).origin;
  const data = new Uint8Array(50000000).fill(3);
  const start = performance.now();
  await new Promise((resolve) => {
    const listen = (event) => {
      if (event.data && event.data.id === 3e9) { removeEventListener('message', listen); resolve(); }
    };
    addEventListener('message', listen);
    frame.contentWindow.postMessage({type: 'invoke', id: 3e9, cmd: 'bench:sink', contentType: 'bytes', data},
                                    origin, [data.buffer]);
  });
  return performance.now() - start;)";
// Reads the response text whatever its status, so the time covers the full request and answer of a
// refused bulk POST.
const char* kRefusedBulkRequest = R"(
  const body = new Uint8Array(50000000).fill(3);
  const start = performance.now();
  const response = await fetch('/.shell/ipc/bench:sink', {method: 'POST', headers: {'Shell-Payload': 'bytes'}, body});
  await response.text();
  return performance.now() - start;)";

// Registers the bare handler on the shell's view as well, so kBareRoundTrip can run in both pages.
void print_where_time_goes(WebKitWebView* ours, WebKitWebView* bare) {
  // The bare handler on our own view too: what the page and its view cost apart from the bridge.
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(ours);
  g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(bare_reply),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", nullptr);
  struct Part {
    const char* name;
    WebKitWebView* view;
    const char* script;
  } parts[] = {
      {"frame hop and seal, ms", ours, kFrameHop},
      {"web crypto seal of a small call, ms", ours, kWebCryptoSeal},
      {"script message refused natively, ms", ours, kRefusedScriptMessage},
      {"bare script message, ms", bare, kBareRoundTrip},
      {"bare script message in our page, ms", ours, kBareRoundTrip},
      {"web crypto seal of 50 MB, ms", ours, kWebCryptoBulk},
      {"frame hop and seal of 50 MB, ms", ours, kFrameHopBulk},
      {"50 MB request refused natively, ms", ours, kRefusedBulkRequest},
      {"bare 50 MB request, ms", bare, kBareUpload},
  };
  // Each part runs once, in order, and prints as a `#` line: the name padded to 40 columns, then
  // the milliseconds.
  for (const auto& part : parts) {
    std::printf("# %-40s %8.3f\n", part.name, measure(part.view, part.script));
    std::fflush(stdout);
  }
}

}  // namespace

// gtk_init_check fails when there is no display, and the benchmark then exits with status 1.
int main(int argc, char** argv) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  shell::Builder builder;
  builder.facility(std::make_unique<BenchFacility>());
  std::unique_ptr<StillPageAssets> assets;
  // The config callback grants the three bench operations and swaps in the still page before the
  // shell starts, so the shell loads that table from the first request.
  auto live = shell::testing::LiveShell::start(std::move(builder), [&](shell::Config& config) {
    shell::testing::grant(config, {"bench:ping", "bench:sink", "bench:source"});
    assets = std::make_unique<StillPageAssets>(*config.assets);
    config.assets = assets->table();
  });
  if (!live) {
    std::fprintf(stderr, "%s\n", live.message().c_str());
    return 1;
  }
  // Created only after the shell has started, then waited on until its page has finished loading.
  BarePage bare;
  while (webkit_web_view_is_loading(bare.view())) g_main_context_iteration(nullptr, TRUE);
  // The breakdown runs only when `--where` is the first argument, and it prints before any ROW
  // lines.
  if (argc > 1 && std::strcmp(argv[1], "--where") == 0)
    print_where_time_goes((*live)->view(), bare.view());

  // Small invokes get 7 runs and the bulk transfers 5. `per` turns total milliseconds into seconds
  // of one unit: for example 400 ms over 2,000 trips divided by 2,000,000 gives 0.0002 s, printed
  // as "0.20 ms".
  struct Row {
    const char* figure;
    const char* ours;
    const char* floor;
    const char* floor_name;
    int runs;
    double per;  // the measured milliseconds divided by this give seconds of one unit
  } rows[] = {
      {"2,000 small invokes, per round trip", kShellInvokes, kBareInvokes, "bare script message", 7,
       2000.0 * 1000.0},
      {"50 MB page → native", kShellUpload, kBareUpload, "bare custom scheme", 5, 1000.0},
      {"50 MB native → page", kShellDownload, kBareDownload, "bare custom scheme", 5, 1000.0},
  };
  // Each row alternates the shell and bare views inside compare, and prints the floor with the
  // name of what it measured.
  for (const auto& row : rows) {
    auto [ours, floor, ratio] =
        compare((*live)->view(), row.ours, bare.view(), row.floor, row.runs);
    bench::print_row(row.figure, bench::seconds_text(ours / row.per),
                     bench::seconds_text(floor / row.per) + " " + row.floor_name, ratio);
  }
  // _exit ends the process without running destructors or exit handlers; print_row has already
  // flushed each row.
  _exit(0);
}
