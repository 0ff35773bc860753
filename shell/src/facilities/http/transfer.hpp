#pragma once

#include <curl/curl.h>

#include <atomic>
#include <functional>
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
  std::string origin;   // sent as Origin unless the request names its own; none when empty
  std::string ca_file;  // the certificates to trust; the system's when empty
};

inline constexpr long kMaxRedirects = 10;
inline constexpr std::string_view kCanceledText = "request canceled";

// One request as a libcurl easy handle, ready to be run by the transfer loop. It stops early, with
// kCanceledText, once `canceled` is set; `canceled` must outlive the transfer. Without a `jar` it
// sends and keeps no cookies.
class Transfer {
 public:
  // Told of each piece of the final response's body as it arrives, on the loop's thread.
  using ChunkObserver = std::function<void(CURL* easy, std::size_t length)>;

  Transfer(PageRequest page_request, const TransferSettings& settings, CookieJar* jar,
           const std::atomic<bool>& canceled);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Null when libcurl could not make the handle.
  CURL* handle() const { return easy_; }
  bool canceled() const { return canceled_; }
  // What the page gets once libcurl has ended the transfer with `code`.
  Result<Response> outcome(CURLcode code);
  // The error for a transfer that failed for `cause`, naming its URL.
  Error failure(std::string cause) const;
  void observe_chunks(ChunkObserver observer) { chunk_observer_ = std::move(observer); }

 private:
  void set_method();
  void set_upload();
  void set_headers(const TransferSettings& settings);
  void set_callbacks();

  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static size_t on_read(char* buffer, size_t size, size_t count, void* self);
  static int on_seek(void* self, curl_off_t offset, int origin);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  const PageRequest request_;
  const std::atomic<bool>& canceled_;
  CURL* easy_ = nullptr;
  curl_slist* header_lines_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  std::string callback_failure_;
  std::size_t upload_offset_ = 0;
  Response response_;
  ChunkObserver chunk_observer_;
};

}  // namespace shell::http
