#include "commands/entry_path.hpp"

#include "shell/text.hpp"

namespace tolva {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::optional<std::vector<std::string>> entry_path_parts(std::string_view name) {
  if (!name.empty() && is_separator(name.back())) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !is_separator(name[i])) continue;
    std::string_view part = name.substr(start, i - start);
    if (!part.empty() && part != "..") parts.emplace_back(part);
    start = i + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

std::string join_parts(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    int length = shell::text::utf8_sequence_length(bytes);
    if (length > 0) {
      text.append(bytes.substr(0, static_cast<std::size_t>(length)));
    } else {
      text += "\xEF\xBF\xBD";
      length = -length;
    }
    bytes.remove_prefix(static_cast<std::size_t>(length));
  }
  return text;
}

}  // namespace tolva
