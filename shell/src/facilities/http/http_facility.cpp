// The "http" facility: the page's requests, performed by libcurl on the session's transfer loop,
// off the worker pool. Each fetch is one handle in the resource table, from its creation until
// its body is taken or dropped.
#include "facilities/http/http_session.hpp"
#include "facilities/http/status_text.hpp"
#include "facilities/http/user_agent.hpp"
#include "shell/config.hpp"
#include "shell/facilities/http.hpp"
#include "shell/platform.hpp"

namespace shell {
namespace {

using http::HttpRequest;
using http::HttpSession;

// The origin the shell serves the program's own pages from.
constexpr const char* kPageOrigin = "app://localhost";
constexpr const char* kLogTarget = "shell::http";

Json response_json(const http::Response& response, ResourceId rid) {
  return Json{{"status", response.status},
              {"statusText", http::status_text(response.status)},
              {"headers", response.headers},
              {"url", response.url},
              {"rid", rid}};
}

class HttpFacility final : public Facility {
 public:
  std::string_view name() const override { return "http"; }

  Status setup(Context& context) override {
    const auto& cache = context.platform().folders().app_cache;
    http::TransferSettings settings{http::user_agent_for(context.config().identity), kPageOrigin};
    auto session = std::make_shared<HttpSession>(std::move(settings),
                                                 cache.empty() ? cache : cache / ".cookies");
    if (!session->ready()) return make_error("failed to set up the HTTP client: libcurl failed");
    if (Status loaded = session->jar().load(); !loaded) {
      context.log(LogLevel::Warn, kLogTarget, loaded.message());
    }
    session_ = std::move(session);
    return {};
  }

  void invoke(Context& context, Invocation call) override {
    if (!session_) return call.respond.reject("the HTTP facility is not set up");
    if (call.operation == "fetch") return start(context, call);
    if (call.operation == "fetch-send") return send(context, call);
    if (call.operation == "fetch-read-body") return read_body(context, call);
    if (call.operation == "fetch-cancel" || call.operation == "fetch-cancel-body") {
      return cancel(context, call);
    }
    call.respond.reject(unknown_operation(call));
  }

  void shutdown(Context&) override {
    if (session_) session_->shut_down();
  }

 private:
  static void start(Context& context, Invocation& call) {
    auto page_request = http::request_from_call(call);
    if (!page_request) return call.respond.reject(page_request.message());
    auto request = std::make_shared<HttpRequest>(std::move(page_request).value());
    call.respond.resolve(context.resources().add(std::move(request)));
  }

  void send(Context& context, const Invocation& call) {
    auto rid = arg<ResourceId>(call, "rid");
    if (!rid) return call.respond.reject(rid.message());
    auto request = context.resources().get_as<HttpRequest>(*rid);
    if (!request) return call.respond.reject(request.message());
    auto page_request = (*request)->begin_send(session_->loop().waker());
    if (!page_request) return call.respond.reject(page_request.message());
    session_->started(*request);
    auto transfer =
        std::make_unique<http::Transfer>(std::move(page_request).value(), session_->settings(),
                                         &session_->jar(), (*request)->cancel_flag());
    // The session owns the loop, so it outlives every callback the loop runs.
    session_->loop().start(
        std::move(transfer),
        [&context, session = session_.get(), request = *request, rid = *rid,
         respond = call.respond](http::Transfer& transfer, Result<http::Response> response) {
          finish(context, *session, *request, transfer, std::move(response), rid, respond);
        });
  }

  // Runs on the transfer loop's thread.
  static void finish(Context& context, HttpSession& session, HttpRequest& request,
                     http::Transfer& transfer, Result<http::Response> response, ResourceId rid,
                     const Responder& respond) {
    // Saved whatever the outcome: a redirect on the way may have set cookies.
    Status saved = session.jar().save(transfer.handle());
    session.ended(&request);
    if (!saved) context.log(LogLevel::Warn, kLogTarget, saved.message());
    if (!response) return respond.reject(response.message());
    try {
      Json answer = response_json(*response, rid);
      if (Status kept = request.finish(std::move(response->body)); !kept) {
        return respond.reject(kept.message());
      }
      respond.resolve(std::move(answer));
    } catch (const std::exception& error) {
      respond.reject(transfer.failure(error.what()).message);
    }
  }

  static void read_body(Context& context, const Invocation& call) {
    auto rid = arg<ResourceId>(call, "rid");
    if (!rid) return call.respond.reject(rid.message());
    auto request = context.resources().get_as<HttpRequest>(*rid);
    if (!request) return call.respond.reject(request.message());
    auto body = (*request)->take_body();
    if (!body) return call.respond.reject(body.message());
    // Nothing is left to do with the handle once its body is out.
    (void)context.resources().close(*rid);
    call.respond.resolve_bytes(std::move(body).value());
  }

  // Both cancels end the handle; one already gone counts as canceled, since the page's abort may
  // cross the end of the request.
  static void cancel(Context& context, const Invocation& call) {
    auto rid = arg<ResourceId>(call, "rid");
    if (!rid) return call.respond.reject(rid.message());
    if (!context.resources().get(*rid)) return call.respond.resolve();
    auto request = context.resources().get_as<HttpRequest>(*rid);
    if (!request) return call.respond.reject(request.message());
    (*request)->cancel();
    (void)context.resources().close(*rid);
    call.respond.resolve();
  }

  std::shared_ptr<HttpSession> session_;
};

}  // namespace

std::unique_ptr<Facility> make_http_facility() { return std::make_unique<HttpFacility>(); }

}  // namespace shell
