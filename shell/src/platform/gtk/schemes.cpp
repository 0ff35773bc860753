// The program's private schemes: embedded pages, the bridge endpoint and the isolation frame.
#include <fmt/format.h>
#include <libsoup/soup.h>

#include <charconv>

#include "isolation/isolation_crypto.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "runtime/guarded_task.hpp"

namespace shell::gtk {

namespace {

constexpr std::string_view kIpcPath = "/.shell/ipc/";
constexpr std::string_view kResultPath = "/.shell/result/";
constexpr std::size_t kBodyChunk = 1 << 20;
// Answer to a call whose page was replaced meanwhile; no page reads it.
constexpr std::string_view kPageGone = "the page that made the call is gone";

void free_bytes(gpointer data) { delete static_cast<Bytes*>(data); }

struct Response {
  guint status = 200;
  std::string content_type;
  Bytes body;
  std::optional<std::string> csp;
};

void finish(WebKitURISchemeRequest* request, Response response) {
  auto* owned = new Bytes(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), free_bytes, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(reply, response.status, nullptr);
  webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (response.csp)
    soup_message_headers_append(headers, "Content-Security-Policy", response.csp->c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

Response text_response(guint status, const std::string& text) {
  return Response{status, "text/plain; charset=utf-8", Bytes(text.begin(), text.end()), {}};
}

Result<Bytes> read_body(WebKitURISchemeRequest* request) {
  Bytes body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  for (;;) {
    std::size_t used = body.size();
    body.resize(used + kBodyChunk);
    gsize read = 0;
    GError* error = nullptr;
    gboolean ok =
        g_input_stream_read_all(stream, body.data() + used, kBodyChunk, &read, nullptr, &error);
    body.resize(used + read);
    if (!ok) {
      std::string message = error ? error->message : "unknown error";
      g_clear_error(&error);
      g_object_unref(stream);
      return make_error("failed to read the bridge message: " + message);
    }
    if (read < kBodyChunk) break;
  }
  g_object_unref(stream);
  return body;
}

// Page nonces come from the secure source or not at all; the serving code takes numbers through a
// plain callback, so a failure leaves it as this exception and fails the request.
struct NonceUnavailable {
  std::string message;
};

std::uint64_t page_nonce() {
  auto value = secure_random64();
  if (!value) throw NonceUnavailable{"failed to draw a page nonce: " + value.message()};
  return *value;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

void serve(WebKitURISchemeRequest* request, const AssetTable& table, const ServeOptions& options) {
  std::optional<Result<ServedAsset>> attempt;
  try {
    attempt.emplace(serve_asset(table, webkit_uri_scheme_request_get_path(request), options));
  } catch (const NonceUnavailable& failure) {
    finish(request, text_response(500, failure.message));
    return;
  }
  auto& served = *attempt;
  if (!served) {
    finish(request, text_response(404, served.message()));
    return;
  }
  finish(request, Response{200, served->mime, std::move(served->bytes), std::move(served->csp)});
}

// Answers `request` with whatever `handle` throws, so a failure ends that request alone.
template <class Handle>
void guard_request(WebKitURISchemeRequest* request, Handle handle) {
  try {
    handle();
  } catch (const std::exception& error) {
    finish(request, text_response(500, failed_call_text(error.what())));
  } catch (...) {
    finish(request, text_response(500, failed_call_text("unknown exception")));
  }
}

}  // namespace

void GtkShell::handle_app_scheme(WebKitURISchemeRequest* request) {
  guard_request(request, [&] { serve_app_request(request); });
}

void GtkShell::handle_isolation_scheme(WebKitURISchemeRequest* request) {
  guard_request(request, [&] { serve_isolation_request(request); });
}

void GtkShell::serve_app_request(WebKitURISchemeRequest* request) {
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (path.starts_with(kIpcPath) && method && std::string_view(method) == "POST") {
    gchar* command =
        g_uri_unescape_string(std::string(path.substr(kIpcPath.size())).c_str(), nullptr);
    handle_ipc(request, command ? command : "");
    g_free(command);
    return;
  }
  if (path.starts_with(kResultPath)) {
    serve_parked_result(request, path.substr(kResultPath.size()));
    return;
  }
  ServeOptions options;
  options.base_csp = config_.csp;
  options.isolation_origin = isolation_origin_;
  options.random64 = page_nonce;
  options.debug = [this](const std::string& text) { log(LogLevel::Debug, "shell::assets", text); };
  serve(request, *config_.assets, options);
}

void GtkShell::serve_isolation_request(WebKitURISchemeRequest* request) {
  ServeOptions options;
  options.base_csp = "default-src 'none'; frame-src " + config_.isolation.scheme + ":";
  options.random64 = page_nonce;
  options.debug = [this](const std::string& text) { log(LogLevel::Debug, "shell::assets", text); };
  options.templates = {{"__SHELL_MAIN_ORIGIN__", std::string(kAppOrigin)},
                       {"__SHELL_ISOLATION_KEY__", base64(config_.isolation.key)}};
  serve(request, *config_.isolation.assets, options);
}

Caller GtkShell::caller_for(const std::string& window) {
  Caller caller;
  caller.window = window;
  WindowState* state = window_state(window);
  const char* page = state && state->view ? webkit_web_view_get_uri(state->view) : nullptr;
  caller.local_content = page && within_origin(page, kAppOrigin);
  caller.page_load = page_loads_.current(window);
  return caller;
}

void GtkShell::handle_ipc(WebKitURISchemeRequest* request, std::string command) {
  Caller caller = caller_for(caller_window(webkit_uri_scheme_request_get_web_view(request)));

  const char* payload_type = "json";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Shell-Payload")) {
      payload_type = value;
    }
  }
  auto body = read_body(request);
  if (!body) {
    finish(request, text_response(400, body.message()));
    return;
  }
  BridgeMessage call{std::move(command), caller, payload_type, std::move(body).value()};

  g_object_ref(request);
  Responder respond([this, request, caller](Result<Reply> reply) {
    run_on_main([this, request, caller, reply = std::move(reply)]() mutable {
      if (!page_loads_.is_current(caller.window, caller.page_load)) {
        // The page that asked is gone; its request is no more.
        finish(request, text_response(410, std::string(kPageGone)));
      } else if (!reply.ok()) {
        finish(request, text_response(400, reply.message()));
      } else if (auto* bytes = std::get_if<Bytes>(&reply.value())) {
        finish(request, Response{200, "application/octet-stream", std::move(*bytes), {}});
      } else {
        std::string text =
            std::get<Json>(reply.value()).dump(-1, ' ', false, Json::error_handler_t::replace);
        finish(request, Response{200, "application/json", Bytes(text.begin(), text.end()), {}});
      }
      g_object_unref(request);
    });
  });
  dispatcher_->dispatch(std::move(call), std::move(respond));
}

namespace {

std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = text ? text : "";
    g_free(text);
  }
  if (value) g_object_unref(value);
  return out;
}

Bytes base64_decode(const std::string& text) {
  gsize length = 0;
  guchar* data = g_base64_decode(text.c_str(), &length);
  Bytes out(data, data + length);
  g_free(data);
  return out;
}

// The reply text the page reads: {"value": ...}, {"error": "..."} or {"ticket": n} for bytes.
std::string reply_text(const Error* error, const Json* value, std::uint64_t ticket) {
  if (error)
    return Json{{"error", error->message}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (value)
    return "{\"value\":" + value->dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
  return "{\"ticket\":\"" + std::to_string(ticket) + "\"}";
}

}  // namespace

// Small calls travel as script messages: cheaper than a scheme request, and the answer comes back
// as the message's reply. Byte answers are parked and fetched over the app scheme, still as bytes.
void GtkShell::handle_ipc_message(const std::string& window, JSCValue* message,
                                  WebKitScriptMessageReply* reply) {
  Caller caller = caller_for(window);
  BridgeMessage call{string_property(message, "cmd"), caller, string_property(message, "payload"),
                     base64_decode(string_property(message, "sealed"))};
  JSCContext* js = jsc_value_get_context(message);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  Responder respond([this, caller, reply, js](Result<Reply> answer) {
    run_on_main([this, caller, reply, js, answer = std::move(answer)]() mutable {
      std::string text;
      if (!page_loads_.is_current(caller.window, caller.page_load)) {
        // The page that asked is gone: nothing is parked for it.
        Error gone{std::string(kPageGone)};
        text = reply_text(&gone, nullptr, 0);
      } else if (!answer.ok()) {
        text = reply_text(&answer.error(), nullptr, 0);
      } else if (auto* bytes = std::get_if<Bytes>(&answer.value())) {
        auto ticket = park_result(caller.page_load, std::move(*bytes));
        text = ticket ? reply_text(nullptr, nullptr, *ticket)
                      : reply_text(&ticket.error(), nullptr, 0);
      } else {
        text = reply_text(nullptr, &std::get<Json>(answer.value()), 0);
      }
      JSCValue* value = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
  dispatcher_->dispatch(std::move(call), std::move(respond));
}

// The ticket is all the page needs to fetch the bytes: it comes from the secure source only.
Result<std::uint64_t> GtkShell::park_result(PageLoadId page_load, Bytes bytes) {
  std::uint64_t ticket = 0;
  do {
    auto drawn = secure_random64();
    if (!drawn) return make_error("failed to draw a ticket for the answer: " + drawn.message());
    ticket = *drawn;
  } while (ticket == 0 || parked_results_.contains(ticket));
  parked_results_.emplace(ticket, ParkedResult{page_load, std::move(bytes)});
  return ticket;
}

void GtkShell::serve_parked_result(WebKitURISchemeRequest* request, std::string_view ticket_text) {
  std::uint64_t ticket = 0;
  auto [end, ec] =
      std::from_chars(ticket_text.data(), ticket_text.data() + ticket_text.size(), ticket);
  auto parked = ec == std::errc() && end == ticket_text.data() + ticket_text.size()
                    ? parked_results_.find(ticket)
                    : parked_results_.end();
  if (parked == parked_results_.end()) {
    finish(request, text_response(404, "no such result"));
    return;
  }
  Bytes bytes = std::move(parked->second.bytes);
  parked_results_.erase(parked);
  finish(request, Response{200, "application/octet-stream", std::move(bytes), {}});
}

}  // namespace shell::gtk
