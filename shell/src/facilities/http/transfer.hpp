#pragma once

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <string>

#include "facilities/http/cookie_jar.hpp"
#include "facilities/http/page_request.hpp"

namespace shell::http {

// The final response after redirects. Header names are in lower case, in the order received.
struct Response {
  long status = 0;
  HeaderList headers;
  std::string url;
  Bytes body;
};

struct TransferSettings {
  std::string user_agent;
  std::string origin;  // sent as Origin unless the request names its own
};

inline constexpr long kMaxRedirects = 10;
inline constexpr std::string_view kCanceledText = "request canceled";

// One libcurl transfer of one request, run to its end on the calling thread. It stops early, with
// kCanceledText, once `canceled` is set.
class Transfer {
 public:
  Transfer(const PageRequest& page_request, const TransferSettings& settings, CookieJar& jar,
           const std::atomic<bool>& canceled);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Result<Response> perform();
  CURL* handle() const { return easy_; }

 private:
  void set_method();
  void set_headers(const TransferSettings& settings);
  void set_callbacks();
  std::string failure_text(CURLcode code) const;

  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  const PageRequest& request_;
  const std::atomic<bool>& canceled_;
  CURL* easy_ = nullptr;
  curl_slist* header_lines_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  std::string callback_failure_;
  Response response_;
};

}  // namespace shell::http
