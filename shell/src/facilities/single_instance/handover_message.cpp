// The socket's name and the hand-over message: working directory, two NUL bytes, arguments.
#include <algorithm>

#include "shell/facilities/single_instance.hpp"
#include "shell/text.hpp"

namespace shell {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const int length = text::utf8_sequence_length(bytes);
    if (length > 0) {
      out.append(bytes.substr(0, static_cast<std::size_t>(length)));
      bytes.remove_prefix(static_cast<std::size_t>(length));
    } else {
      out.append(kReplacementCharacter);
      bytes.remove_prefix(static_cast<std::size_t>(-length));
    }
  }
  return out;
}

std::vector<std::string> split_at_nul(std::string_view text) {
  std::vector<std::string> parts;
  for (;;) {
    const auto nul = text.find('\0');
    parts.emplace_back(text.substr(0, nul));
    if (nul == std::string_view::npos) return parts;
    text.remove_prefix(nul + 1);
  }
}

}  // namespace

std::string single_instance_socket_name(std::string_view identifier) {
  std::string name(identifier);
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '.' || c == '-'; }, '_');
  return name + "_si.sock";
}

// A working directory that is not UTF-8 is sent empty; an argument that is not is sent with its
// ill-formed bytes replaced, so that the message as a whole stays readable.
std::string handover_message(std::string_view cwd, const std::vector<std::string>& args) {
  std::string message(text::is_utf8(cwd) ? cwd : std::string_view());
  message.append(2, '\0');
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) message.push_back('\0');
    message.append(lossy_utf8(args[i]));
  }
  return message;
}

std::optional<Handover> parse_handover(std::string_view message) {
  if (!text::is_utf8(message)) return std::nullopt;
  const auto separator = message.find(std::string_view("\0\0", 2));
  if (separator == std::string_view::npos) return Handover{"", {""}};
  return Handover{std::string(message.substr(0, separator)),
                  split_at_nul(message.substr(separator + 2))};
}

}  // namespace shell
