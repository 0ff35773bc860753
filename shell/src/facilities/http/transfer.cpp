// One request as a libcurl easy handle. The transfer loop drives it; the callbacks below run on
// the loop's thread and also stop the transfer once it is canceled.
#include "facilities/http/transfer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "facilities/http/header_line.hpp"
#include "facilities/http/utf8_text.hpp"

namespace shell::http {
namespace {

// Reserve at most this much up front: the announced length comes from the server.
constexpr curl_off_t kMaxReservation = 256 * 1024 * 1024;

bool sends_content(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// libcurl drops a header given as "Name:"; "Name;" sends it with an empty value.
std::string header_line(const std::string& name, const std::string& value) {
  return value.empty() ? name + ";" : name + ": " + value;
}

}  // namespace

Transfer::Transfer(PageRequest page_request, const TransferSettings& settings, CookieJar* jar,
                   const std::atomic<bool>& canceled)
    : request_(std::move(page_request)), canceled_(canceled), easy_(curl_easy_init()) {
  if (!easy_) return;
  curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, settings.user_agent.c_str());
  curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");  // every coding libcurl can decode
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
  if (!settings.ca_file.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, settings.ca_file.c_str());
  if (jar) jar->attach(easy_);
  set_method();
  set_headers(settings);
  set_callbacks();
}

Transfer::~Transfer() {
  if (easy_) curl_easy_cleanup(easy_);
  curl_slist_free_all(header_lines_);
}

void Transfer::set_method() {
  const std::string& method = request_.method;
  if (method == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (method == "PUT") {
    set_upload();
  } else if (request_.body || sends_content(method)) {
    // The body is sent from the request's own buffer, not copied; an absent body still goes out
    // as "Content-Length: 0".
    static const char kEmpty[] = "";
    const char* data = request_.body && !request_.body->empty()
                           ? reinterpret_cast<const char*>(request_.body->data())
                           : kEmpty;
    curl_off_t size = request_.body ? static_cast<curl_off_t>(request_.body->size()) : 0;
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, size);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, data);
    if (method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

// A PUT goes out as libcurl's upload rather than as a renamed POST: libcurl then keeps its body
// across 301, 302, 307 and 308 redirects and turns it into a GET without body on 303, as fetch
// does, where a renamed POST would keep the name "PUT" but drop the body on 301 to 303.
void Transfer::set_upload() {
  curl_off_t size = request_.body ? static_cast<curl_off_t>(request_.body->size()) : 0;
  curl_easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, size);
  curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &Transfer::on_read);
  curl_easy_setopt(easy_, CURLOPT_READDATA, this);
  // A redirect that keeps the body sends it again from its start.
  curl_easy_setopt(easy_, CURLOPT_SEEKFUNCTION, &Transfer::on_seek);
  curl_easy_setopt(easy_, CURLOPT_SEEKDATA, this);
}

void Transfer::set_headers(const TransferSettings& settings) {
  auto append = [this](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(header_lines_, line.c_str())) header_lines_ = grown;
  };
  for (const auto& [name, value] : request_.headers) append(header_line(name, value));
  if (!settings.origin.empty() && !has_header(request_.headers, "origin")) {
    append("Origin: " + settings.origin);
  }
  // libcurl would otherwise label every body as a form and hold large ones back for a
  // "100 Continue" that many servers never send.
  if (!has_header(request_.headers, "content-type")) append("Content-Type:");
  if (!has_header(request_.headers, "expect")) append("Expect:");
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_lines_);
}

void Transfer::set_callbacks() {
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  size_t length = size * count;
  try {
    add_header_line(std::string_view(data, length), transfer->response_.headers);
  } catch (const std::bad_alloc&) {
    transfer->callback_failure_ = "out of memory while reading the response headers";
    return 0;
  }
  return length;
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  if (transfer->canceled_) return 0;
  size_t length = size * count;
  Bytes& body = transfer->response_.body;
  try {
    if (body.empty()) {
      curl_off_t announced = -1;
      curl_easy_getinfo(transfer->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced > 0) body.reserve(static_cast<size_t>(std::min(announced, kMaxReservation)));
    }
    body.insert(body.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    transfer->callback_failure_ = "out of memory while reading the response body";
    return 0;
  }
  // An exception must not cross libcurl; a failing observer only misses its news.
  try {
    if (transfer->chunk_observer_) transfer->chunk_observer_(transfer->easy_, length);
  } catch (...) {
  }
  return length;
}

size_t Transfer::on_read(char* buffer, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  if (transfer->canceled_) return CURL_READFUNC_ABORT;
  const std::optional<Bytes>& body = transfer->request_.body;
  if (!body) return 0;
  size_t length = std::min(size * count, body->size() - transfer->upload_offset_);
  if (length > 0) std::memcpy(buffer, body->data() + transfer->upload_offset_, length);
  transfer->upload_offset_ += length;
  return length;
}

int Transfer::on_seek(void* self, curl_off_t offset, int origin) {
  auto* transfer = static_cast<Transfer*>(self);
  const std::optional<Bytes>& body = transfer->request_.body;
  const auto size = static_cast<curl_off_t>(body ? body->size() : 0);
  if (origin != SEEK_SET || offset < 0 || offset > size) return CURL_SEEKFUNC_FAIL;
  transfer->upload_offset_ = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

int Transfer::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(self)->canceled_ ? 1 : 0;
}

Error Transfer::failure(std::string cause) const {
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
  return make_error("error sending request for url (" + request_.url + "): " + cause);
}

Result<Response> Transfer::outcome(CURLcode code) {
  if (canceled_) return make_error(std::string(kCanceledText));
  if (!easy_) return failure("out of memory");
  if (code != CURLE_OK) {
    if (!callback_failure_.empty()) return failure(callback_failure_);
    if (error_buffer_[0] != '\0') return failure(error_buffer_);
    return failure(curl_easy_strerror(code));
  }
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &response_.status);
  const char* final_url = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &final_url);
  response_.url = utf8_text(final_url ? final_url : request_.url);
  return std::move(response_);
}

}  // namespace shell::http
