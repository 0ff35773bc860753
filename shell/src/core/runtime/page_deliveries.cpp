#include "runtime/page_deliveries.hpp"

#include <fmt/format.h>

#include <utility>

namespace shell {

bool PageDeliveries::push(PageDelivery delivery) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(delivery));
  if (due_) return false;
  due_ = true;
  return true;
}

std::vector<PageDelivery> PageDeliveries::take() {
  std::lock_guard lock(mutex_);
  due_ = false;
  return std::exchange(queued_, {});
}

std::string delivery_script(std::uint32_t channel, const std::string& message_json) {
  return fmt::format("window.__SHELL__&&window.__SHELL__.deliver({},{});", channel, message_json);
}

// A handler that throws ends only its own message's delivery, not the ones after it; its error is
// still reported as an uncaught one, as when each message ran as a script of its own.
void append_delivery(std::string& batch, const std::string& script) {
  batch += "try{";
  batch += script;
  batch += "}catch(e){if(typeof reportError==='function')reportError(e);}";
}

}  // namespace shell
