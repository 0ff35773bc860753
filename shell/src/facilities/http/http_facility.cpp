// The "http" facility: the page's requests, performed by libcurl on the session's transfer loop,
// off the worker pool. Each fetch is one handle in the resource table, from its creation until
// its body is taken or dropped.
#include "facilities/http/http_session.hpp"
#include "facilities/http/status_text.hpp"
#include "facilities/http/user_agent.hpp"
#include "shell/config.hpp"
#include "shell/facilities/http.hpp"
#include "shell/operation_table.hpp"
#include "shell/platform.hpp"

namespace shell {
namespace {

using http::HttpRequest;
using http::HttpSession;

constexpr const char* kLogTarget = "shell::http";

Json response_json(const http::Response& response, ResourceId rid) {
  return Json{{"status", response.status},
              {"statusText", http::status_text(response.status)},
              {"headers", response.headers},
              {"url", response.url},
              {"rid", rid}};
}

class HttpFacilityImpl final : public HttpFacility {
 public:
  explicit HttpFacilityImpl(HttpOptions options) : options_(options) {}

  std::string_view name() const override { return "http"; }

  Status setup(Context& context) override {
    const auto& cache = context.platform().folders().app_cache;
    http::TransferSettings settings{http::user_agent_for(context.config().identity),
                                    std::string(kAppOrigin)};
    auto session = std::make_shared<HttpSession>(
        std::move(settings), cache.empty() ? cache : cache / ".cookies", options_.stall_limit);
    if (!session->ready()) return make_error("failed to set up the HTTP client: libcurl failed");
    if (Status loaded = session->jar().load(); !loaded) {
      context.log(LogLevel::Warn, kLogTarget, loaded.message());
    }
    session_ = std::move(session);
    return {};
  }

  void invoke(Context& context, Invocation call) override {
    static const OperationTable<HttpFacilityImpl> operations = {
        {"fetch", &HttpFacilityImpl::start},
        {"fetch-send", &HttpFacilityImpl::send},
        {"fetch-read-body", &HttpFacilityImpl::read_body},
        {"fetch-cancel", &HttpFacilityImpl::cancel},
        {"fetch-cancel-body", &HttpFacilityImpl::cancel},
    };
    if (!session_) return call.respond.reject("the HTTP facility is not set up");
    operations.run(*this, context, call);
  }

  void shutdown(Context&) override {
    if (session_) session_->shut_down();
  }

  void run_transfer(std::unique_ptr<EasyTransfer> transfer) override {
    if (!session_) {
      transfer->ended(std::nullopt);
      return;
    }
    session_->loop().start(std::move(transfer));
  }

 private:
  static Result<ResourceId> start(Context& context, Invocation& call) {
    auto page_request = http::request_from_call(call);
    if (!page_request) return page_request.error();
    return context.resources().add(std::make_shared<HttpRequest>(std::move(page_request).value()));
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

  static Result<Bytes> read_body(Context& context, const Invocation& call) {
    auto rid = arg<ResourceId>(call, "rid");
    if (!rid) return rid.error();
    auto request = context.resources().get_as<HttpRequest>(*rid);
    if (!request) return request.error();
    auto body = (*request)->take_body();
    if (!body) return body.error();
    // Nothing is left to do with the handle once its body is out.
    (void)context.resources().close(*rid);
    return body;
  }

  // Both cancels end the handle; one already gone counts as canceled, since the page's abort may
  // cross the end of the request.
  static Status cancel(Context& context, const Invocation& call) {
    auto rid = arg<ResourceId>(call, "rid");
    if (!rid) return rid.error();
    if (!context.resources().get(*rid)) return {};
    auto request = context.resources().get_as<HttpRequest>(*rid);
    if (!request) return request.error();
    (*request)->cancel();
    (void)context.resources().close(*rid);
    return {};
  }

  const HttpOptions options_;
  std::shared_ptr<HttpSession> session_;
};

}  // namespace

std::unique_ptr<HttpFacility> make_http_facility(HttpOptions options) {
  return std::make_unique<HttpFacilityImpl>(options);
}

}  // namespace shell
