#include <charconv>

#include "shell/facility.hpp"

namespace shell {

namespace {
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
}

Channel::Channel(std::uint32_t id, std::string window, std::uint64_t page_load, Sink sink)
    : id_(id), window_(std::move(window)), page_load_(page_load), sink_(std::move(sink)) {}

void Channel::send(Json message) const {
  if (sink_) sink_(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Channel::send_text(std::string json_text) const {
  if (sink_) sink_(std::move(json_text));
}

Result<Channel> Channel::from_arg(const Json& arg, const Caller& caller, Context& context) {
  if (!arg.is_string()) return make_error("invalid channel argument: expected a channel");
  const auto& text = arg.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) {
    return make_error("invalid channel argument: " + text);
  }
  std::uint32_t id = 0;
  const char* begin = text.data() + kChannelPrefix.size();
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, id);
  if (ec != std::errc() || ptr != end) return make_error("invalid channel argument: " + text);
  return Channel(
      id, caller.window, caller.page_load,
      [&context, window = caller.window, page_load = caller.page_load, id](std::string json_text) {
        context.send_page_channel_text(window, page_load, id, std::move(json_text));
      });
}

}  // namespace shell
