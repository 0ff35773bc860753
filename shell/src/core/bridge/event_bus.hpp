// Routes native events to page listeners (through their channels) and native subscribers.
#pragma once

#include <map>
#include <mutex>

#include "runtime/page_loads.hpp"
#include "shell/facility.hpp"

namespace shell {

class RoutingEventBus final : public EventBus {
 public:
  void emit(const std::string& event, const Json& payload) override;
  void emit_to(const std::string& target, const std::string& event, const Json& payload) override;
  void emit_text(const std::string& event, const std::string& payload_json) override;
  std::uint32_t listen_page(const std::string& event, const std::string& target,
                            Channel handler) override;
  std::uint32_t listen_native(const std::string& event, NativeListener listener) override;
  void unlisten(std::uint32_t id) override;
  // Removes the page listeners that `load` registered (its page is gone).
  void remove_page_load(PageLoadId load);

 private:
  struct Listener {
    std::string event;
    std::string target;  // window label a page listener lives in
    Channel channel;
    NativeListener native;
  };
  void deliver(const std::string* target, const std::string& event, const Json& payload);
  std::vector<std::pair<std::uint32_t, Listener>> matching(const std::string* target,
                                                           const std::string& event);

  std::mutex mutex_;
  std::map<std::uint32_t, Listener> listeners_;
  std::uint32_t next_id_ = 1;
};

}  // namespace shell
