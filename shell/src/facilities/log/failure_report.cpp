// The standard-error report of an output that could not be written.
#include <nlohmann/json.hpp>

#include "shell/facilities/log.hpp"

namespace shell {
namespace {

std::string dump_record(const LogRecord& record) {
  nlohmann::ordered_json dump = nlohmann::ordered_json::object();
  dump["level"] = std::string(level_word(record.level));
  dump["target"] = record.target;
  dump["message"] = record.message;
  dump["file"] = record.file ? nlohmann::ordered_json(*record.file) : nullptr;
  dump["line"] = record.line ? nlohmann::ordered_json(*record.line) : nullptr;
  dump["keyValues"] = nlohmann::ordered_json::object();
  for (const auto& [key, value] : record.key_values) dump["keyValues"][key] = value;
  // Native messages are not checked for UTF-8; the report must never throw.
  return dump.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string logging_failure_report(std::string_view line, const LogRecord& record,
                                   const Error& error) {
  std::string report = "Error performing logging.\n\tattempted to log: ";
  report.append(line);
  report += "\n\trecord: ";
  report += dump_record(record);
  report += "\n\tlogging error: ";
  report += error.message;
  report += '\n';
  return report;
}

}  // namespace shell
