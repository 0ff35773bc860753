// Windows and the loads of their pages: everything a page opened (listeners, handles, channels,
// parked answers, sealing counters) goes when its window loads anew or closes.
#include <fmt/format.h>

#include "runtime/runtime.hpp"

namespace shell {

namespace {

// A batch is cut into scripts of about this size, so that a flood of large messages does not
// become one huge script.
constexpr std::size_t kBatchBytes = 1 << 20;

}  // namespace

void Runtime::send_channel_message(const std::string& window, std::uint32_t id, Json message) {
  send_channel_text(window, id, message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Runtime::send_channel_text(const std::string& window, std::uint32_t id, std::string text) {
  queue_delivery(PageDelivery{window, std::nullopt, delivery_script(id, text)});
}

void Runtime::send_page_channel_text(const std::string& window, std::uint64_t page_load,
                                     std::uint32_t id, std::string text) {
  queue_delivery(PageDelivery{window, page_load, delivery_script(id, text)});
}

void Runtime::queue_delivery(PageDelivery delivery) {
  if (deliveries_.push(std::move(delivery))) run_on_main([this] { deliver_queued(); });
}

// On the main thread: each window gets its messages in the order they were sent, as few scripts.
void Runtime::deliver_queued() {
  std::string window;
  std::string batch;
  const auto evaluate = [&] {
    if (!batch.empty()) backend_->evaluate_script(window, batch);
    batch.clear();
  };
  for (const PageDelivery& delivery : deliveries_.take()) {
    // The page that opened the channel is gone; the new one must not get its messages.
    if (delivery.page_load && !page_loads_.is_current(delivery.window, *delivery.page_load)) {
      continue;
    }
    if (delivery.window != window || batch.size() >= kBatchBytes) {
      evaluate();
      window = delivery.window;
    }
    append_delivery(batch, delivery.script);
  }
  evaluate();
}

void Runtime::page_load_committed(const std::string& window) { begin_page_load(window); }

void Runtime::begin_page_load(const std::string& window) {
  release_page_load(page_loads_.begin(window));
}

void Runtime::release_page_load(PageLoadId ended) {
  if (ended == 0) return;
  events_.remove_page_load(ended);
  resources_.close_page_load(ended);
  dispatcher_->end_page_load(ended);
  parked_.drop_page_load(ended);
}

// A renderer that ended leaves a blank window: its page is over, and it is loaded again.
void Runtime::renderer_ended(const std::string& window, const std::string& why) {
  log(LogLevel::Error, "shell::webview",
      fmt::format("the web process of window {} ended ({}); loading its page again", window, why));
  begin_page_load(window);
  backend_->reload(window);
}

void Runtime::close_requested(const std::string& window) {
  WindowEvent event{WindowEvent::Kind::CloseRequested, window};
  if (parts_.window_events) parts_.window_events(*this, event);
  if (!event.prevent_close) backend_->destroy_window(window);
}

void Runtime::window_destroyed(const std::string& window) {
  release_page_load(page_loads_.end(window));
  WindowEvent event{WindowEvent::Kind::Destroyed, window};
  if (parts_.window_events) parts_.window_events(*this, event);
  // With its last window gone the program has nothing left to show.
  if (backend_->window_labels().empty() && !exiting_) exit(0);
}

void Runtime::quit_requested() { exit(0); }

}  // namespace shell
