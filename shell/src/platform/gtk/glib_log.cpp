#include "platform/gtk/glib_log.hpp"

#include <glib.h>

#include <cstdio>

#include "platform/gtk/glib_ptr.hpp"

namespace shell::gtk {

namespace {

LogLevel level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return LogLevel::Error;
  if (flags & G_LOG_LEVEL_WARNING) return LogLevel::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return LogLevel::Info;
  return LogLevel::Debug;
}

void write_to_standard_error(GLogLevelFlags flags, const GLogField* fields, gsize n_fields) {
  GCharPtr text(g_log_writer_format_fields(flags, fields, n_fields, FALSE));
  std::fprintf(stderr, "%s\n", text.get());
  std::fflush(stderr);
}

GLogWriterOutput write_glib_record(GLogLevelFlags flags, const GLogField* fields, gsize n_fields,
                                   gpointer data) {
  const char* domain = nullptr;
  const char* message = nullptr;
  for (gsize i = 0; i < n_fields; ++i) {
    std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  // Keep GLib's own rule for debug noise (G_MESSAGES_DEBUG).
  if (g_log_writer_default_would_drop(flags, domain)) return G_LOG_WRITER_HANDLED;
  std::string target = std::string(kShellTarget) + "::" + (domain ? domain : "glib");
  bool taken = false;
  try {
    taken =
        (*static_cast<LogSink*>(data))(level_of(flags), std::move(target), message ? message : "");
  } catch (...) {
  }
  if (!taken) write_to_standard_error(flags, fields, n_fields);
  return G_LOG_WRITER_HANDLED;
}

void free_sink(gpointer data) { delete static_cast<LogSink*>(data); }

}  // namespace

void install_glib_log_writer(LogSink sink) {
  g_log_set_writer_func(write_glib_record, new LogSink(std::move(sink)), free_sink);
}

}  // namespace shell::gtk
