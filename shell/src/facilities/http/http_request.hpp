#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "facilities/http/page_request.hpp"
#include "shell/facility.hpp"

namespace shell::http {

// The handle of one fetch: the request until it is sent, then the response body until the page
// takes it. Shared between the main thread and the thread running its transfer.
class HttpRequest final : public Resource {
 public:
  explicit HttpRequest(PageRequest page_request) : request_(std::move(page_request)) {}

  // Hands the request over to its one transfer; `wake` is called whenever the request is canceled
  // from then on, so the transfer's runner notices at once.
  Result<PageRequest> begin_send(std::function<void()> wake);
  // Keeps the response body for the page; fails when the request was canceled meanwhile.
  Status finish(Bytes body);
  // Moves the body out; it can be taken once.
  Result<Bytes> take_body();
  // Stops the transfer (if one runs) and drops whatever the handle holds.
  void cancel();
  bool canceled() const { return canceled_; }
  const std::atomic<bool>& cancel_flag() const { return canceled_; }

  void close() override { cancel(); }

 private:
  enum class Stage { Ready, Sending, Answered, BodyTaken, Canceled };

  mutable std::mutex mutex_;
  Stage stage_ = Stage::Ready;
  std::optional<PageRequest> request_;
  std::function<void()> wake_;
  Bytes body_;
  std::atomic<bool> canceled_{false};
};

}  // namespace shell::http
