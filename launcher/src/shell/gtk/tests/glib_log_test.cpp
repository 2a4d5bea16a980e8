// GLib's records (GLib, GTK, WebKit) reach spdlog's default logger, under its filter.
#include <glib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>

extern char** environ;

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
  // The libraries' warnings and notes are below the launcher's own level;
  // their failed assertions are warnings.
  g_log("Avorane-essai", G_LOG_LEVEL_WARNING, "attention %d", 3);
  g_log("Avorane-essai", G_LOG_LEVEL_MESSAGE, "message");
  g_log("Avorane-essai", G_LOG_LEVEL_DEBUG, "détail caché");
  g_log_structured("Avorane-essai", G_LOG_LEVEL_CRITICAL, "MESSAGE", "grave %s", "ici");
  logger->set_level(spdlog::level::debug);
  g_log("Avorane-essai", G_LOG_LEVEL_WARNING, "attention montrée");
  g_log("Avorane-essai", G_LOG_LEVEL_DEBUG, "détail montré");

  spdlog::set_default_logger(previous);
  EXPECT_EQ(out.str(),
            "warning message de la plateforme domaine=Avorane-essai texte=grave ici\n"
            "debug message de la plateforme domaine=Avorane-essai texte=attention montrée\n"
            "debug message de la plateforme domaine=Avorane-essai texte=détail montré\n");
}

// Keeps what it gets, for a test to wait for.
class WaitedSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  // True once `text` is all that came, within the limit.
  bool wait_for(const std::string& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return got_ == text; });
  }
  std::string got() {
    std::lock_guard lock(mutex_);
    return got_;
  }

protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    got_.append(formatted.data(), formatted.size());
    changed_.notify_all();
  }
  void flush_() override {}

private:
  std::condition_variable_any changed_;
  std::string got_;
};

// What a process started inside the scope prints on its standard error
// reaches the log at debug, line by line; this process's own standard error
// is back at the scope's end.
TEST(ChildOutput, GoesToTheLogAtDebug) {
  auto sink = std::make_shared<WaitedSink>();
  sink->set_pattern("%l %v");
  // The reader keeps the logger of its start: this one, for the process.
  auto logger = std::make_shared<spdlog::logger>("test", sink);
  logger->set_level(spdlog::level::debug);
  const auto previous = spdlog::default_logger();
  spdlog::set_default_logger(logger);

  struct stat before {};
  ASSERT_EQ(::fstat(2, &before), 0);
  pid_t child = 0;
  {
    const launcher_lib::shell::gtk::ChildOutputToLog captured;
    const char* argv[] = {"sh", "-c", "printf 'GStreamer element fakevideosink not found\\n\\n(p:1): critique\\n' >&2", nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  }
  struct stat after {};
  ASSERT_EQ(::fstat(2, &after), 0);
  EXPECT_EQ(after.st_dev, before.st_dev);
  EXPECT_EQ(after.st_ino, before.st_ino);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  spdlog::set_default_logger(previous);

  EXPECT_TRUE(
      sink->wait_for("debug sortie d'un processus de la plateforme texte=GStreamer element fakevideosink not found\n"
                     "debug sortie d'un processus de la plateforme texte=(p:1): critique\n"))
      << sink->got();
}

}  // namespace
