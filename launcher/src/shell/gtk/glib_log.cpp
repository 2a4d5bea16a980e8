// GLib's structured log records (GLib, GTK, WebKit's UI process) go to
// spdlog's default logger, under its filter.
#include <glib.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <string_view>

#include "shell/gtk/app.hpp"

namespace launcher_lib::shell::gtk {

namespace {

spdlog::level::level_enum level_of(GLogLevelFlags flags) {
  if (flags & G_LOG_LEVEL_ERROR) return spdlog::level::critical;
  if (flags & G_LOG_LEVEL_CRITICAL) return spdlog::level::err;
  if (flags & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return spdlog::level::info;
  return spdlog::level::debug;
}

std::string_view field_text(const GLogField& field) {
  if (field.value == nullptr) return {};
  const char* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  const spdlog::level::level_enum level = level_of(flags);
  spdlog::logger* logger = spdlog::default_logger_raw();
  if (logger == nullptr) return G_LOG_WRITER_UNHANDLED;
  if (!logger->should_log(level)) return G_LOG_WRITER_HANDLED;
  std::string_view message;
  std::string_view domain = "glib";
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "MESSAGE") {
      message = field_text(fields[i]);
    } else if (key == "GLIB_DOMAIN") {
      domain = field_text(fields[i]);
    }
  }
  logger->log(level, "message de la plateforme domaine={} texte={}", domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_logs() {
  // GLib allows one writer per process, set once.
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(write_record, nullptr, nullptr); });
}

}  // namespace launcher_lib::shell::gtk
