// Channel messages on their way to the pages. Any thread queues them; one task on the main thread
// takes everything queued by then, so that a burst reaches a page as one script (one task and one
// render of the page) instead of one script for each message.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace shell {

struct PageDelivery {
  std::string window;
  // The load the message belongs to; none for a message to whatever page the window shows.
  std::optional<std::uint64_t> page_load;
  std::string script;
};

class PageDeliveries {
 public:
  // Answers true when no taking is due yet: the caller then has the main thread take the queue.
  bool push(PageDelivery delivery);
  // Everything queued, in order; the next push is due to be taken again.
  std::vector<PageDelivery> take();

 private:
  std::mutex mutex_;
  std::vector<PageDelivery> queued_;
  bool due_ = false;
};

// One script that delivers `script`s of one window in order; each keeps its own failure to itself,
// as when each ran alone.
std::string delivery_script(std::uint32_t channel, const std::string& message_json);
void append_delivery(std::string& batch, const std::string& script);

}  // namespace shell
