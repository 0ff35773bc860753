// Which load of each window's page is current. Every new load (a reload, a navigation, a renderer
// started again) gets a number never used before, so what an earlier load opened can be told
// apart from what the current one opens.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace shell {

using PageLoadId = std::uint64_t;

class PageLoads {
 public:
  // The current load of `window`, 0 before its first page.
  PageLoadId current(const std::string& window) const;
  bool is_current(const std::string& window, PageLoadId load) const;
  // Starts a new load of `window`; answers the load that ended (0 when there was none).
  PageLoadId begin(const std::string& window);
  // The window is gone; answers its last load.
  PageLoadId end(const std::string& window);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, PageLoadId, std::less<>> current_;
  PageLoadId next_ = 1;
};

// The page load whose call this thread is serving, so that what the call opens belongs to it.
// The runtime sets it around a facility's invoke and carries it into the work the call spawns.
class ServingPage {
 public:
  explicit ServingPage(PageLoadId load);
  ~ServingPage();
  ServingPage(const ServingPage&) = delete;
  ServingPage& operator=(const ServingPage&) = delete;

  // 0 when the thread serves no page.
  static PageLoadId current();

 private:
  PageLoadId previous_;
};

// Wraps `task` to run as part of the page load this thread serves now.
std::function<void()> carry_serving_page(std::function<void()> task);

}  // namespace shell
