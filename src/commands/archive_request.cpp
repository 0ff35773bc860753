#include "commands/archive_request.hpp"

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "shell/http_status.hpp"
#include "shell/text.hpp"

namespace tolva {
namespace {

constexpr long kMaxRedirects = 10;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// What the transfer saw of the latest response head, to tell a failed exchange from a failed
// body read once curl gives up.
struct Exchange {
  CURL* easy = nullptr;
  long status = 0;
  bool head_complete = false;
  bool head_redirects = false;  // a 3xx with a Location: curl goes on to the next request
  bool body_refused = false;    // the write callback stopped a body that is not wanted
  BodyBuffer body;

  bool final_head_seen() const { return head_complete && status >= 200 && !head_redirects; }
};

bool is_success(long status) { return status >= 200 && status <= 299; }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    auto space = line.find(' ');
    long status = 0;
    for (std::size_t i = space + 1; space != line.npos && i < line.size() && i < space + 4; ++i) {
      if (line[i] < '0' || line[i] > '9') break;
      status = status * 10 + (line[i] - '0');
    }
    exchange.status = status;
    exchange.head_complete = false;
    exchange.head_redirects = false;
  } else if (line == "\r\n" || line == "\n") {
    exchange.head_complete = true;
  } else if (exchange.status / 100 == 3 &&
             shell::text::ascii_lower(line.substr(0, 9)) == "location:") {
    exchange.head_redirects = true;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (!is_success(exchange.status) || exchange.status == 204) {
    exchange.body_refused = true;
    return 0;  // only a 2xx body is kept; stop reading any other
  }
  if (exchange.body.empty()) {
    curl_off_t length = -1;
    curl_easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0) exchange.body.reserve(static_cast<std::size_t>(length));
  }
  if (!exchange.body.append(data, size * count)) return 0;  // out of memory: the read fails
  return size * count;
}

// Header values may hold any byte but the control characters (tab excepted).
bool is_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string builder_error_for(const std::string& url) {
  return "builder error for url (" + url + ")";
}

// The URL as curl will use it (normalised), or a builder error for one that cannot be sent.
shell::Result<std::string> checked_url(const std::string& text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return shell::make_error("builder error");
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return shell::make_error("builder error");
  }
  char* normalised = nullptr;
  curl_url_get(url.get(), CURLUPART_URL, &normalised, 0);
  std::string shown = normalised ? normalised : text;
  curl_free(normalised);
  char* scheme = nullptr;
  curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
  std::string scheme_text = scheme ? scheme : "";
  curl_free(scheme);
  if (scheme_text != "http" && scheme_text != "https") {
    return shell::make_error(builder_error_for(shown));
  }
  char* host = nullptr;
  bool has_host = curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
  curl_free(host);
  if (!has_host) return shell::make_error(builder_error_for(shown));
  return shown;
}

shell::Result<HeaderList> request_headers(const ArchiveRequest& request) {
  const std::string lines[] = {
      "Authorization: Bearer " + request.auth_token,
      "x-tolva-app-id: tolva-helper",
      "x-tolva-app-version: " + request.app_version,
  };
  HeaderList list;
  for (const auto& line : lines) {
    if (!is_header_value(line)) return shell::make_error("builder error");
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (!longer) return shell::make_error("builder error");
    list.release();
    list.reset(longer);
  }
  return list;
}

std::string effective_url(CURL* easy, const std::string& fallback) {
  char* url = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
  return url ? url : fallback;
}

std::string transfer_detail(CURLcode code, const char* error_buffer) {
  return *error_buffer ? error_buffer : curl_easy_strerror(code);
}

shell::Error download_failed(const std::string& description) {
  return shell::make_error("Download failed: " + description);
}

// `cause` is said only for a stalled body, the one failed read whose reason is worth knowing.
shell::Result<BodyBuffer> answer_for_status(Exchange& exchange, bool body_complete,
                                            const std::string& cause = {}) {
  if (exchange.status == 204) return BodyBuffer();
  if (!is_success(exchange.status)) {
    std::string_view reason = shell::http::status_text(exchange.status);
    return download_failed(std::to_string(exchange.status) + " " +
                           std::string(reason.empty() ? "<unknown status code>" : reason));
  }
  if (!body_complete) {
    return shell::make_error("Failed to read response: error decoding response body" +
                             (cause.empty() ? "" : ": " + cause));
  }
  return std::move(exchange.body);
}

// What curl's result means for the command.
shell::Result<BodyBuffer> outcome(CURLcode code, Exchange& exchange, const std::string& url,
                                  const char* error_buffer) {
  if (code == CURLE_OK && exchange.final_head_seen()) return answer_for_status(exchange, true);
  const std::string where = " for url (" + effective_url(exchange.easy, url) + "): ";
  if (code == CURLE_OK) {
    // curl takes a head cut short by the end of the connection for a complete empty answer.
    return download_failed("error sending request" + where +
                           "connection closed before the response head was complete");
  }
  if (code == CURLE_TOO_MANY_REDIRECTS ||
      (code == CURLE_UNSUPPORTED_PROTOCOL && exchange.head_redirects)) {
    return download_failed("error following redirect" + where +
                           transfer_detail(code, error_buffer));
  }
  if (exchange.body_refused || exchange.final_head_seen()) {
    const bool stalled = code == CURLE_OPERATION_TIMEDOUT;
    return answer_for_status(exchange, false, stalled ? transfer_detail(code, error_buffer) : "");
  }
  return download_failed("error sending request" + where + transfer_detail(code, error_buffer));
}

// The GET on the HTTP facility's transfer thread; its end hands the outcome on.
class ArchiveTransfer final : public shell::EasyTransfer {
 public:
  ArchiveTransfer(std::string url, HeaderList headers, Easy easy, ArchiveDone done)
      : url_(std::move(url)),
        headers_(std::move(headers)),
        done_(std::move(done)),
        easy_(std::move(easy)) {
    exchange_.easy = easy_.get();
    set_options();
  }

  CURL* handle() const override { return easy_.get(); }

  void ended(std::optional<CURLcode> code) override {
    if (!code) {
      return done_(
          download_failed("error sending request for url (" + url_ + "): request canceled"));
    }
    done_(outcome(*code, exchange_, url_, error_buffer_));
  }

 private:
  // Only what differs from curl's defaults: the headers, following redirects, and no signals.
  // No compressed transfer; the transfer thread adds its stall rule.
  void set_options() {
    CURL* handle = easy_.get();
    curl_easy_setopt(handle, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's head is not ours
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange_);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange_);
  }

  const std::string url_;
  HeaderList headers_;
  Exchange exchange_;
  char error_buffer_[CURL_ERROR_SIZE] = "";
  ArchiveDone done_;
  Easy easy_;  // last: cleaned up before what it points to
};

}  // namespace

shell::Result<std::unique_ptr<shell::EasyTransfer>> archive_transfer(const ArchiveRequest& request,
                                                                     ArchiveDone done) {
  auto url = checked_url(request.url);
  if (!url) return download_failed(url.message());
  auto headers = request_headers(request);
  if (!headers) return download_failed(headers.message());
  Easy easy(curl_easy_init());
  if (!easy) return download_failed("builder error");
  return std::unique_ptr<shell::EasyTransfer>(std::make_unique<ArchiveTransfer>(
      std::move(url).value(), std::move(headers).value(), std::move(easy), std::move(done)));
}

}  // namespace tolva
