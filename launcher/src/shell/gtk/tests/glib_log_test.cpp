// GLib's records (GLib, GTK, WebKit) reach spdlog's default logger, under its filter.
#include <glib.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "shell/gtk/app.hpp"

namespace {

TEST(GlibLogs, GoToTheDefaultLoggerUnderItsFilter) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%l %v");
  auto logger = std::make_shared<spdlog::logger>("test", sink);
  logger->set_level(spdlog::level::info);
  const auto previous = spdlog::default_logger();
  spdlog::set_default_logger(logger);

  launcher_lib::shell::gtk::route_glib_logs();
  launcher_lib::shell::gtk::route_glib_logs();  // once is enough; twice is harmless
  g_log("Avorane-essai", G_LOG_LEVEL_WARNING, "attention %d", 3);
  g_log("Avorane-essai", G_LOG_LEVEL_MESSAGE, "message");
  g_log("Avorane-essai", G_LOG_LEVEL_DEBUG, "détail caché");
  g_log_structured("Avorane-essai", G_LOG_LEVEL_CRITICAL, "MESSAGE", "grave %s", "ici");
  logger->set_level(spdlog::level::debug);
  g_log("Avorane-essai", G_LOG_LEVEL_DEBUG, "détail montré");

  spdlog::set_default_logger(previous);
  EXPECT_EQ(out.str(),
            "warning message de la plateforme domaine=Avorane-essai texte=attention 3\n"
            "info message de la plateforme domaine=Avorane-essai texte=message\n"
            "error message de la plateforme domaine=Avorane-essai texte=grave ici\n"
            "debug message de la plateforme domaine=Avorane-essai texte=détail montré\n");
}

}  // namespace
