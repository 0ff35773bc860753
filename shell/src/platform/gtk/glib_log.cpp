#include "platform/gtk/glib_log.hpp"

#include <glib.h>

namespace shell::gtk {

namespace {

LogLevel level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return LogLevel::Error;
  if (flags & G_LOG_LEVEL_WARNING) return LogLevel::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return LogLevel::Info;
  return LogLevel::Debug;
}

GLogWriterOutput write_glib_record(GLogLevelFlags flags, const GLogField* fields, gsize n_fields,
                                   gpointer context) {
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
  static_cast<Context*>(context)->log(level_of(flags), target, message ? message : "");
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install_glib_log_writer(Context& context) {
  g_log_set_writer_func(write_glib_record, &context, nullptr);
}

}  // namespace shell::gtk
