// The page's log call turned into a record.
#include <limits>

#include "shell/facilities/log.hpp"

namespace shell {
namespace {

Error invalid_arg(const Invocation& call, const char* name, const std::string& detail) {
  return make_error("invalid args `" + std::string(name) + "` for command `" + call.command +
                    "`: " + detail);
}

// An integer in [low, high]; a fraction, a text or anything else is refused. JSON text gives every
// number without a sign as unsigned, and those must meet both bounds too.
bool is_integer_in(const Json& value, std::int64_t low, std::int64_t high) {
  if (!value.is_number_integer()) return false;
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return number <= static_cast<std::uint64_t>(high) && static_cast<std::int64_t>(number) >= low;
  }
  const auto number = value.get<std::int64_t>();
  return number >= low && number <= high;
}

Result<LogLevel> level_arg(const Invocation& call) {
  auto level = arg<Json>(call, "level");
  if (!level) return level.error();
  if (!is_integer_in(*level, 1, 5)) {
    return invalid_arg(call, "level",
                       "expected a level number from 1 to 5, found " +
                           level->dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  return static_cast<LogLevel>(level->get<int>());
}

Result<std::optional<std::uint32_t>> line_arg(const Invocation& call) {
  auto line = optional_arg<Json>(call, "line");
  if (!line) return line.error();
  if (!line->has_value()) return std::optional<std::uint32_t>{};
  if (!is_integer_in(**line, 0, std::numeric_limits<std::uint32_t>::max())) {
    return invalid_arg(call, "line",
                       "expected an unsigned 32-bit number, found " +
                           (*line)->dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  return std::optional<std::uint32_t>((*line)->get<std::uint32_t>());
}

Result<std::vector<std::pair<std::string, std::string>>> key_values_arg(const Invocation& call) {
  auto key_values = optional_arg<Json>(call, "keyValues");
  if (!key_values) return key_values.error();
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!key_values->has_value()) return pairs;
  const Json& object = **key_values;
  if (!object.is_object()) return invalid_arg(call, "keyValues", "expected a map of text to text");
  for (const auto& [key, value] : object.items()) {
    if (!value.is_string()) {
      return invalid_arg(call, "keyValues", "the value of `" + key + "` is not a text");
    }
    pairs.emplace_back(key, value.get<std::string>());
  }
  return pairs;
}

}  // namespace

Result<LogRecord> record_from_log_call(const Invocation& call) {
  auto level = level_arg(call);
  if (!level) return level.error();
  auto message = arg<std::string>(call, "message");
  if (!message) return message.error();
  auto location = optional_arg<std::string>(call, "location");
  if (!location) return location.error();
  auto file = optional_arg<std::string>(call, "file");
  if (!file) return file.error();
  auto line = line_arg(call);
  if (!line) return line.error();
  auto key_values = key_values_arg(call);
  if (!key_values) return key_values.error();

  LogRecord record;
  record.level = *level;
  record.target = location->has_value() ? "webview:" + **location : "webview";
  record.message = std::move(*message);
  record.file = std::move(*file);
  record.line = *line;
  record.key_values = std::move(*key_values);
  return record;
}

}  // namespace shell
