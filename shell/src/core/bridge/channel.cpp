#include <charconv>

#include "shell/facility.hpp"

namespace shell {

namespace {
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
}

Channel::Channel(std::uint32_t id, std::string window,
                 std::function<void(std::string, std::uint32_t, Json)> send,
                 std::function<void(std::string, std::uint32_t, std::string)> send_text)
    : id_(id),
      window_(std::move(window)),
      send_(std::move(send)),
      send_text_(std::move(send_text)) {}

void Channel::send(Json message) const {
  if (send_) send_(window_, id_, std::move(message));
}

void Channel::send_text(std::string json_text) const {
  if (send_text_) {
    send_text_(window_, id_, std::move(json_text));
  } else if (send_) {
    send_(window_, id_, Json::parse(json_text, nullptr, false));
  }
}

static std::function<void(std::string, std::uint32_t, Json)> channel_sender(Context& context) {
  return [&context](std::string window, std::uint32_t id, Json message) {
    context.send_channel_message(window, id, std::move(message));
  };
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
  return Channel(id, caller.window, channel_sender(context),
                 [&context](std::string window, std::uint32_t id, std::string text) {
                   context.send_channel_text(window, id, std::move(text));
                 });
}

}  // namespace shell
