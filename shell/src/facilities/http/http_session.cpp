#include "facilities/http/http_session.hpp"

#include <vector>

namespace shell::http {

void HttpSession::started(const std::shared_ptr<HttpRequest>& request) {
  std::lock_guard lock(mutex_);
  running_[request.get()] = request;
}

void HttpSession::ended(const HttpRequest* request) {
  std::lock_guard lock(mutex_);
  running_.erase(request);
}

void HttpSession::cancel_all() {
  std::vector<std::shared_ptr<HttpRequest>> requests;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, weak] : running_) {
      if (auto request = weak.lock()) requests.push_back(std::move(request));
    }
  }
  for (auto& request : requests) request->cancel();
}

void HttpSession::shut_down() {
  cancel_all();
  loop_.stop();
}

}  // namespace shell::http
