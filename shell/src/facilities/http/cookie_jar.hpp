#pragma once

#include <curl/curl.h>

#include <array>
#include <filesystem>
#include <mutex>

#include "shell/result.hpp"

namespace shell::http {

// The cookies of every request of the facility, held in one libcurl share so that concurrent
// transfers see each other's cookies, and kept in a Netscape-format file between runs.
class CookieJar {
 public:
  // An empty `file` keeps the cookies in memory only.
  explicit CookieJar(std::filesystem::path file);
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Reads the file into the jar when it exists.
  Status load();
  // Makes `easy` send and collect the jar's cookies.
  void attach(CURL* easy);
  // Writes the whole jar to the file (readable by the owner only), creating its folder.
  Status save(CURL* easy);

 private:
  static void lock(CURL* easy, curl_lock_data data, curl_lock_access access, void* self);
  static void unlock(CURL* easy, curl_lock_data data, void* self);
  Status create_private_file() const;

  const std::filesystem::path file_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace shell::http
