// The HTTP facility: the page's fetch, carried out natively so that requests are not bound by the
// web view's origin rules. A request is a handle: "fetch" creates it, "fetch-send" performs it
// and answers the response's metadata, "fetch-read-body" hands over the body bytes.
#pragma once

#include <memory>

#include "shell/facility.hpp"

namespace shell {

// Operations (all under "http:"):
//   fetch            {method, url, headers: [[name, value], ...]}, optional raw body -> rid
//   fetch-send       {rid} -> {status, statusText, headers: [[name, value], ...], url, rid}
//   fetch-read-body  {rid} -> the whole response body as bytes (once; the handle is closed)
//   fetch-cancel     {rid} -> null; aborts the transfer, a pending send fails "request canceled"
//   fetch-cancel-body {rid} -> null; drops the response body and closes the handle
// Cookies persist in "<application cache folder>/.cookies".
std::unique_ptr<Facility> make_http_facility();

}  // namespace shell
