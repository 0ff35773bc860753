#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "facilities/http/cookie_jar.hpp"
#include "facilities/http/http_request.hpp"
#include "facilities/http/transfer.hpp"
#include "facilities/http/transfer_loop.hpp"

namespace shell::http {

// Holds libcurl's process-wide initialisation for as long as an owner lives.
class CurlLibrary {
 public:
  CurlLibrary() : ok_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}
  ~CurlLibrary() {
    if (ok_) curl_global_cleanup();
  }
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// What every transfer of the facility shares, the loop that runs them among it.
class HttpSession {
 public:
  HttpSession(TransferSettings settings, std::filesystem::path cookie_file,
              std::chrono::seconds stall_limit)
      : settings_(std::move(settings)), jar_(std::move(cookie_file)), loop_(stall_limit) {}

  bool ready() const { return library_.ok() && loop_.ready(); }
  const TransferSettings& settings() const { return settings_; }
  CookieJar& jar() { return jar_; }
  TransferLoop& loop() { return loop_; }

  // Tracks the requests whose transfer runs, so that shutting down can stop them.
  void started(const std::shared_ptr<HttpRequest>& request);
  void ended(const HttpRequest* request);
  void cancel_all();
  // Cancels every request and stops the loop once they have ended.
  void shut_down();

 private:
  CurlLibrary library_;  // first: initialised before, and cleaned up after, the jar's share
  const TransferSettings settings_;
  CookieJar jar_;
  std::mutex mutex_;
  std::map<const HttpRequest*, std::weak_ptr<HttpRequest>> running_;
  TransferLoop loop_;  // last: its transfers end before the jar and the library go
};

}  // namespace shell::http
