#include "bridge/event_bus.hpp"

#include <optional>
#include <vector>

namespace shell {

void RoutingEventBus::emit(const std::string& event, const Json& payload) {
  deliver(nullptr, event, payload);
}

void RoutingEventBus::emit_to(const std::string& target, const std::string& event,
                              const Json& payload) {
  deliver(&target, event, payload);
}

void RoutingEventBus::emit_text(const std::string& event, const std::string& payload_json) {
  auto listeners = matching(nullptr, event);
  if (listeners.empty()) return;
  // Parsed only for native listeners; page listeners get the text as it is.
  std::optional<Json> parsed;
  const std::string event_text = Json(event).dump(-1, ' ', false, Json::error_handler_t::replace);
  for (const auto& [id, listener] : listeners) {
    if (listener.native) {
      if (!parsed) parsed = Json::parse(payload_json, nullptr, false);
      listener.native(*parsed);
    } else {
      listener.channel.send_text("{\"event\":" + event_text + ",\"id\":" + std::to_string(id) +
                                 ",\"payload\":" + payload_json + "}");
    }
  }
}

std::uint32_t RoutingEventBus::listen_page(const std::string& event, const std::string& target,
                                           Channel handler) {
  std::lock_guard lock(mutex_);
  std::uint32_t id = next_id_++;
  listeners_.emplace(id, Listener{event, target, std::move(handler), nullptr});
  return id;
}

std::uint32_t RoutingEventBus::listen_native(const std::string& event, NativeListener listener) {
  std::lock_guard lock(mutex_);
  std::uint32_t id = next_id_++;
  listeners_.emplace(id, Listener{event, "", Channel{}, std::move(listener)});
  return id;
}

void RoutingEventBus::unlisten(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void RoutingEventBus::remove_page_load(PageLoadId load) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [load](const auto& entry) {
    const Channel& channel = entry.second.channel;
    return channel.valid() && channel.page_load() == load;
  });
}

std::vector<std::pair<std::uint32_t, RoutingEventBus::Listener>> RoutingEventBus::matching(
    const std::string* target, const std::string& event) {
  std::vector<std::pair<std::uint32_t, Listener>> found;
  std::lock_guard lock(mutex_);
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    if (target && listener.channel.valid() && listener.target != *target) continue;
    found.emplace_back(id, listener);
  }
  return found;
}

void RoutingEventBus::deliver(const std::string* target, const std::string& event,
                              const Json& payload) {
  for (const auto& [id, listener] : matching(target, event)) {
    if (listener.native) {
      listener.native(payload);
    } else {
      listener.channel.send(Json{{"event", event}, {"id", id}, {"payload", payload}});
    }
  }
}

}  // namespace shell
