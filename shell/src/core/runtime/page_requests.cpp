// What the pages ask of the program's schemes: embedded assets, bridge calls (as requests or as
// script messages), parked byte answers and the isolation frame's page.
#include <atomic>
#include <optional>
#include <thread>

#include "isolation/isolation_crypto.hpp"
#include "runtime/runtime.hpp"

namespace shell {

namespace {

constexpr std::string_view kIpcPath = "/.shell/ipc/";
constexpr std::string_view kChunksPath = "/.shell/chunks/";
constexpr std::string_view kResultPath = "/.shell/result/";
// Byte answers of script-message calls up to this size travel in the reply itself, as base64;
// larger ones are parked and fetched as bytes, which costs a request but no third more to carry.
constexpr std::size_t kInlineBytesLimit = 64 * 1024;
// Answer to a call whose page was replaced meanwhile; no page reads it.
constexpr std::string_view kPageGone = "the page that made the call is gone";

SchemeResponse text_response(unsigned status, const std::string& text) {
  return SchemeResponse{status, "text/plain; charset=utf-8", Bytes(text.begin(), text.end()), {}};
}

SchemeResponse bytes_response(Bytes bytes) {
  return SchemeResponse{200, "application/octet-stream", std::move(bytes), {}};
}

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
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

SchemeResponse serve(const AssetTable& table, const std::string& path,
                     const ServeOptions& options) {
  std::optional<Result<ServedAsset>> served;
  try {
    served.emplace(serve_asset(table, path, options));
  } catch (const NonceUnavailable& failure) {
    return text_response(500, failure.message);
  }
  if (!*served) return text_response(404, served->message());
  ServedAsset& asset = served->value();
  return SchemeResponse{200, std::move(asset.mime), std::move(asset.bytes), std::move(asset.csp)};
}

// Decodes the percent-escapes of a request path segment.
std::string percent_decoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex(text[i + 1]);
      const int low = hex(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The reply text the page reads: {"value": ...}, {"error": "..."}, and for bytes {"bytes": base64}
// or {"ticket": "n"}.
std::string error_reply(const std::string& message) { return json_text(Json{{"error", message}}); }
std::string bytes_reply(const Bytes& bytes) { return "{\"bytes\":\"" + base64_text(bytes) + "\"}"; }
std::string value_reply(const Json& value) { return "{\"value\":" + json_text(value) + "}"; }
std::string ticket_reply(std::uint64_t ticket) {
  return "{\"ticket\":\"" + std::to_string(ticket) + "\"}";
}

// Whether an answer comes while its call is still being dispatched, on the dispatching thread: then
// it goes out at once instead of through another turn of the main loop.
class DispatchScope {
 public:
  bool answered_within() const { return open_.load() && thread_ == std::this_thread::get_id(); }
  void close() { open_.store(false); }

 private:
  std::atomic<bool> open_{true};
  std::thread::id thread_ = std::this_thread::get_id();
};

template <class Task>
void answer_on_main(Context& context, const DispatchScope& scope, Task task) {
  if (scope.answered_within()) {
    task();
  } else {
    context.run_on_main(std::move(task));
  }
}

}  // namespace

ServeOptions Runtime::serve_options() {
  ServeOptions options;
  options.random64 = page_nonce;
  options.debug = [this](const std::string& text) { log(LogLevel::Debug, "shell::assets", text); };
  return options;
}

void Runtime::app_request(SchemeRequest request, SchemeResponder respond) {
  if (request.path.starts_with(kIpcPath) && request.method == "POST") {
    std::string command = percent_decoded(std::string_view(request.path).substr(kIpcPath.size()));
    return bridge_request(std::move(request), std::move(command), false, std::move(respond));
  }
  if (request.path.starts_with(kChunksPath) && request.method == "POST") {
    std::string command =
        percent_decoded(std::string_view(request.path).substr(kChunksPath.size()));
    return bridge_request(std::move(request), std::move(command), true, std::move(respond));
  }
  if (request.path.starts_with(kResultPath)) {
    return fetch_parked_answer(std::string_view(request.path).substr(kResultPath.size()), respond);
  }
  ServeOptions options = serve_options();
  options.base_csp = config_.csp;
  options.isolation_origin = isolation_origin_;
  respond(serve(*config_.assets, request.path, options));
}

void Runtime::isolation_request(SchemeRequest request, SchemeResponder respond) {
  ServeOptions options = serve_options();
  options.base_csp = "default-src 'none'; frame-src " + config_.isolation.scheme + ":";
  options.templates = {{"__SHELL_MAIN_ORIGIN__", std::string(kAppOrigin)},
                       {"__SHELL_ISOLATION_KEY__", isolation_key_base64(config_.isolation.key)},
                       {"__SHELL_SEAL_CHUNK_SIZE__", std::to_string(kIsolationChunkSize)}};
  respond(serve(*config_.isolation.assets, request.path, options));
}

Caller Runtime::caller_for(const std::string& window) const {
  Caller caller;
  caller.window = window;
  auto page = backend_->page_url(window);
  caller.local_content = page && within_origin(*page, kAppOrigin);
  caller.page_load = page_loads_.current(window);
  return caller;
}

void Runtime::bridge_request(SchemeRequest request, std::string command, bool chunked,
                             SchemeResponder respond) {
  Caller caller = caller_for(request.window);
  auto body = request.read_body ? request.read_body() : Result<Bytes>(Bytes{});
  if (!body) return respond(text_response(400, body.message()));
  BridgeMessage call{std::move(command), caller, std::move(request.payload_type),
                     std::move(body).value(), chunked};
  auto scope = std::make_shared<DispatchScope>();
  Responder responder([this, caller, scope, respond = std::move(respond)](Result<Reply> reply) {
    answer_on_main(*this, *scope, [this, caller, respond, reply = std::move(reply)]() mutable {
      if (!page_loads_.is_current(caller.window, caller.page_load)) {
        // The page that asked is gone; its request is no more.
        respond(text_response(410, std::string(kPageGone)));
      } else if (!reply.ok()) {
        respond(text_response(400, reply.message()));
      } else if (auto* bytes = std::get_if<Bytes>(&reply.value())) {
        respond(bytes_response(std::move(*bytes)));
      } else {
        std::string text = json_text(std::get<Json>(reply.value()));
        respond(SchemeResponse{200, "application/json", Bytes(text.begin(), text.end()), {}});
      }
    });
  });
  dispatcher_->dispatch(std::move(call), std::move(responder));
  scope->close();
}

void Runtime::fetch_parked_answer(std::string_view ticket, const SchemeResponder& respond) {
  auto bytes = parked_.take(ticket);
  if (!bytes) return respond(text_response(404, "no such result"));
  respond(bytes_response(std::move(*bytes)));
}

// Small calls travel as script messages: cheaper than a scheme request, and the answer comes back
// as the message's reply. Large byte answers are parked and fetched over the app scheme as bytes.
void Runtime::script_message(const std::string& window, ScriptMessage message,
                             ScriptMessageReply reply) {
  Caller caller = caller_for(window);
  BridgeMessage call{std::move(message.command), caller, std::move(message.payload_type),
                     std::move(message.sealed)};
  auto scope = std::make_shared<DispatchScope>();
  Responder responder([this, caller, scope, reply = std::move(reply)](Result<Reply> answer) {
    answer_on_main(*this, *scope, [this, caller, reply, answer = std::move(answer)]() mutable {
      if (!page_loads_.is_current(caller.window, caller.page_load)) {
        // The page that asked is gone: nothing is parked for it.
        reply(error_reply(std::string(kPageGone)));
      } else if (!answer.ok()) {
        reply(error_reply(answer.message()));
      } else if (auto* bytes = std::get_if<Bytes>(&answer.value())) {
        if (bytes->size() <= kInlineBytesLimit) return reply(bytes_reply(*bytes));
        auto ticket = parked_.park(caller.page_load, std::move(*bytes));
        reply(ticket ? ticket_reply(*ticket) : error_reply(ticket.message()));
      } else {
        reply(value_reply(std::get<Json>(answer.value())));
      }
    });
  });
  dispatcher_->dispatch(std::move(call), std::move(responder));
  scope->close();
}

}  // namespace shell
