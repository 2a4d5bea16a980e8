// Small helpers shared by the update engine's tests: a log capture for one
// target, file times with nanoseconds, and running a check in a child that
// holds no privileges (so a permission test means the same as root).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace update_test {

// Keeps every formatted line of a logger.
class LineSink : public spdlog::sinks::base_sink<std::mutex> {
public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buffer;
    formatter_->format(msg, buffer);
    std::string line(buffer.data(), buffer.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines_.push_back(std::move(line));
  }
  void flush_() override {}

private:
  std::vector<std::string> lines_;
};

// Registers a logger under `target` that keeps its lines as "level|message";
// dropped again at the end.
class LogCapture {
public:
  explicit LogCapture(std::string target) : target_(std::move(target)), sink_(std::make_shared<LineSink>()) {
    sink_->set_pattern("%l|%v");
    spdlog::drop(target_);
    auto logger = std::make_shared<spdlog::logger>(target_, sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
  }
  ~LogCapture() { spdlog::drop(target_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return sink_->lines(); }
  void clear() const { sink_->clear(); }

private:
  std::string target_;
  std::shared_ptr<LineSink> sink_;
};

// Sets the file's modification time (and access time) to sec.nsec.
inline void set_mtime(const std::filesystem::path& path, std::int64_t sec, long nsec) {
  const timespec times[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path.string());
}

// Exit codes of `unprivileged` that are not the check's own.
inline constexpr int kCouldNotDrop = 120;
inline constexpr int kStillPrivileged = 121;

// Runs `check` in a forked child that, when the tests run as root, first
// becomes "nobody" (uid and gid 65534, no supplementary groups). The child
// proves it holds no override by failing to write into `probe`, a folder it
// must not be able to write. Gives the child's exit status (check's result,
// or kCouldNotDrop / kStillPrivileged), -1 when it did not exit normally.
inline int unprivileged(const std::filesystem::path& probe, const std::function<int()>& check) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(kCouldNotDrop);
    }
    if (::access(probe.c_str(), W_OK) == 0) ::_exit(kStillPrivileged);
    ::_exit(check());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {}
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace update_test
