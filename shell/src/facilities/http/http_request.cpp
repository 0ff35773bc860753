#include "facilities/http/http_request.hpp"

#include "facilities/http/transfer.hpp"

namespace shell::http {

Result<PageRequest> HttpRequest::begin_send(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (stage_ == Stage::Canceled) return make_error(std::string(kCanceledText));
  if (stage_ != Stage::Ready) return make_error("the request was already sent");
  stage_ = Stage::Sending;
  wake_ = std::move(wake);
  PageRequest page_request = std::move(*request_);
  request_.reset();
  return page_request;
}

Status HttpRequest::finish(Bytes body) {
  std::lock_guard lock(mutex_);
  if (stage_ == Stage::Canceled) return make_error(std::string(kCanceledText));
  body_ = std::move(body);
  stage_ = Stage::Answered;
  return {};
}

Result<Bytes> HttpRequest::take_body() {
  std::lock_guard lock(mutex_);
  switch (stage_) {
    case Stage::Answered:
      stage_ = Stage::BodyTaken;
      return std::move(body_);
    case Stage::BodyTaken:
      return make_error("the response body was already read");
    case Stage::Canceled:
      return make_error(std::string(kCanceledText));
    case Stage::Ready:
    case Stage::Sending:
      break;
  }
  return make_error("the request has not been answered yet");
}

void HttpRequest::cancel() {
  canceled_ = true;
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    stage_ = Stage::Canceled;
    request_.reset();
    Bytes().swap(body_);
    wake = wake_;
  }
  if (wake) wake();
}

}  // namespace shell::http
