#include "facilities/http/cookie_jar.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace shell::http {
namespace {

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace

CookieJar::CookieJar(std::filesystem::path file) : file_(std::move(file)) {
  share_ = curl_share_init();
  if (!share_) return;
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieJar::lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieJar::unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

CookieJar::~CookieJar() {
  if (share_) curl_share_cleanup(share_);
}

void CookieJar::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CookieJar*>(self)->locks_[data].lock();
}

void CookieJar::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CookieJar*>(self)->locks_[data].unlock();
}

void CookieJar::attach(CURL* easy) {
  if (share_) curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  // Turns the handle's cookie engine on without reading any file.
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
}

Status CookieJar::load() {
  std::error_code error;
  if (file_.empty() || !std::filesystem::is_regular_file(file_, error)) return {};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> loader(curl_easy_init(), &curl_easy_cleanup);
  if (!loader)
    return make_error("failed to read cookies from " + file_.string() + ": out of memory");
  if (share_) curl_easy_setopt(loader.get(), CURLOPT_SHARE, share_);
  curl_easy_setopt(loader.get(), CURLOPT_COOKIEFILE, file_.c_str());
  curl_easy_setopt(loader.get(), CURLOPT_COOKIELIST, "RELOAD");
  return {};
}

// libcurl replaces the file through a temporary copy that takes over the old file's mode, so a
// file made private once stays private.
Status CookieJar::create_private_file() const {
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  if (error) {
    return make_error("failed to create cookie folder " + file_.parent_path().string() + ": " +
                      os_error_text(error.value()));
  }
  int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EEXIST) {
    return make_error("failed to create cookie file " + file_.string() + ": " +
                      os_error_text(errno));
  }
  if (fd >= 0) ::close(fd);
  return {};
}

Status CookieJar::save(CURL* easy) {
  if (file_.empty() || !easy) return {};
  if (Status created = create_private_file(); !created) return created;
  curl_easy_setopt(easy, CURLOPT_COOKIEJAR, file_.c_str());
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, "FLUSH");
  // Unset again so that cleaning up the handle does not write the file a second time.
  curl_easy_setopt(easy, CURLOPT_COOKIEJAR, nullptr);
  return {};
}

}  // namespace shell::http
