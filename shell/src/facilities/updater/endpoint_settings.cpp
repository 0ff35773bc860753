#include "facilities/updater/endpoint_settings.hpp"

#include <curl/curl.h>

#include <memory>

namespace shell::updater {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The scheme of an absolute URL with a host, lower-cased by libcurl; empty when it is not one.
std::string scheme_of(const std::string& text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return {};
  curl_free(host);
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return {};
  std::string result(scheme);
  curl_free(scheme);
  return result;
}

}  // namespace

Status check_endpoints(std::span<const std::string> endpoints) {
  for (const auto& endpoint : endpoints) {
    if (scheme_of(endpoint) != "https") {
      return make_error("the update endpoint is not an HTTPS URL: " + endpoint);
    }
  }
  return {};
}

}  // namespace shell::updater
