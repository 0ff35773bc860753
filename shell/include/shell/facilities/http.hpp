// The HTTP facility: the page's fetch, carried out natively so that requests are not bound by the
// web view's origin rules. A request is a handle: "fetch" creates it, "fetch-send" performs it
// and answers the response's metadata, "fetch-read-body" hands over the body bytes.
#pragma once

#include <chrono>
#include <memory>

#include "shell/easy_transfer.hpp"
#include "shell/facility.hpp"

namespace shell {

struct HttpOptions {
  // Replaced only by tests.
  std::chrono::seconds stall_limit = kStallLimit;
};

// Operations (all under "http:"):
//   fetch            {method, url, headers: [[name, value], ...]}, optional raw body -> rid
//   fetch-send       {rid} -> {status, statusText, headers: [[name, value], ...], url, rid}
//   fetch-read-body  {rid} -> the whole response body as bytes (once; the handle is closed)
//   fetch-cancel     {rid} -> null; aborts the transfer, a pending send fails "request canceled"
//   fetch-cancel-body {rid} -> null; drops the response body and closes the handle
// Cookies persist in "<application cache folder>/.cookies". Every transfer runs on the facility's
// own transfer thread under the stall limit.
class HttpFacility : public Facility {
 public:
  // Runs another part of the program's transfer on the facility's transfer thread, off the
  // worker pool; any thread. Once the facility has shut down, it ends at once without a code.
  virtual void run_transfer(std::unique_ptr<EasyTransfer> transfer) = 0;
};

std::unique_ptr<HttpFacility> make_http_facility(HttpOptions options = {});

}  // namespace shell
