// GLib's structured log records (GLib, GTK, WebKit's UI process) go to
// the shell's logger, under its filter; so does what the processes WebKit
// starts print on their standard error.
#include <fcntl.h>
#include <glib.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "shell/gtk/app.hpp"
#include "shell/log.hpp"

namespace launcher_lib::shell::gtk {

namespace {

// The libraries' warnings and notes are theirs to read, not the player's: a
// level below the launcher's own. A failed assertion in them (critical) is
// a warning; an error ends the process.
spdlog::level::level_enum level_of(GLogLevelFlags flags) {
  if (flags & G_LOG_LEVEL_ERROR) return spdlog::level::critical;
  if (flags & G_LOG_LEVEL_CRITICAL) return spdlog::level::warn;
  return spdlog::level::debug;
}

std::string_view field_text(const GLogField& field) {
  if (field.value == nullptr) return {};
  const char* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  const spdlog::level::level_enum level = level_of(flags);
  const auto logger = shell::logger();
  if (!logger) return G_LOG_WRITER_UNHANDLED;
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

// The read end of the pipe the started processes write their standard error
// into, and its write end (close-on-exec: it reaches a child only as its
// standard error, inside a ChildOutputToLog scope).
struct OutputPipe {
  int read = -1;
  int write = -1;
};

void forward_lines(int fd, std::shared_ptr<spdlog::logger> logger) {
  std::string pending;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string_view line = std::string_view(pending).substr(start, end - start);
      if (!line.empty()) logger->debug("sortie d'un processus de la plateforme texte={}", line);
    }
    pending.erase(0, start);
  }
  ::close(fd);
}

// Made once; the reader runs until the process ends, with its own reference
// to the logger of the time.
const OutputPipe* output_pipe() {
  static const OutputPipe made = [] {
    OutputPipe out;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return out;
    auto logger = shell::logger();
    if (!logger) {
      ::close(fds[0]);
      ::close(fds[1]);
      return out;
    }
    try {
      std::thread(forward_lines, fds[0], std::move(logger)).detach();
    } catch (...) {
      ::close(fds[0]);
      ::close(fds[1]);
      return out;
    }
    out.read = fds[0];
    out.write = fds[1];
    return out;
  }();
  return made.write >= 0 ? &made : nullptr;
}

}  // namespace

ChildOutputToLog::ChildOutputToLog() {
  const OutputPipe* pipe = output_pipe();
  if (pipe == nullptr) return;
  saved_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0) return;
  if (::dup2(pipe->write, 2) < 0) {
    ::close(saved_);
    saved_ = -1;
  }
}

ChildOutputToLog::~ChildOutputToLog() {
  if (saved_ < 0) return;
  ::dup2(saved_, 2);
  ::close(saved_);
}

void route_glib_logs() {
  // GLib allows one writer per process, set once.
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(write_record, nullptr, nullptr); });
}

}  // namespace launcher_lib::shell::gtk
