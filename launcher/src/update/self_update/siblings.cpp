/*
 * Works out the paths beside the application folder and deletes what a hand-over leaves there.
 * `HandOver` in the old launcher gets its three paths from `sibling`, and calls `remove_entry` to
 * clear the way before the swap and again to roll back. `remove_old` serves the new launcher: the
 * old application has to go before the start signal does, because `HandOver::signalled` accepts
 * either the signal's presence or the old application's absence.
 */
#include "update/self_update/siblings.hpp"

#include "common/utf8.hpp"
#include "distribution/paths.hpp"

#include <thread>
#include <vector>

#include <unistd.h>

#include "common/io_error.hpp"
#include "update/update_log.hpp"

namespace launcher_lib::update::relaunch {

namespace fs = std::filesystem;

namespace {

inline constexpr const char* kLogTarget = "launcher_lib::update::relaunch";

}  // namespace

fs::path sibling(const fs::path& path, std::string_view suffix) {
  std::string_view text = path.native();
  // Trailing separators and "." components name no component of their own.
  for (;;) {
    if (text.size() > 1 && text.back() == '/') {
      text.remove_suffix(1);
    } else if (text.size() >= 2 && text.ends_with("/.")) {
      text.remove_suffix(2);
    } else {
      break;
    }
  }
  const std::size_t slash = text.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  // With no last name to extend, the new name goes below the path instead: "/" gives "/.ancien"
  // and ".." gives "../.ancien".
  const bool named = !last.empty() && last != "." && last != ".." && !(text == "/");
  std::string name = named ? std::string(last) : std::string();
  name += '.';
  name += suffix;
  if (!named) return path / name;
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash + 1);
  return fs::path(std::string(parent) + name);
}

std::optional<std::string> program_in_app(const SelfUpdate& record) {
  const auto app = distribution::path_components(record.app);
  const auto exe = distribution::path_components(record.exe);
  if (app.size() > exe.size()) return std::nullopt;
  for (std::size_t i = 0; i < app.size(); ++i)
    if (app[i] != exe[i]) return std::nullopt;
  // Stays empty, which is still a value and not nothing, when both paths have the same components.
  std::string out;
  for (std::size_t i = app.size(); i < exe.size(); ++i) {
    if (!common::is_valid_utf8(exe[i])) return std::nullopt;
    if (!out.empty()) out += '/';
    out += exe[i];
  }
  return out;
}

std::error_code remove_entry(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
  // Absence can arrive as an error code or as this file type; both count as done.
  if (status.type() == fs::file_type::not_found) return {};
  if (status.type() == fs::file_type::directory) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  if (ec == std::errc::no_such_file_or_directory) return {};
  return ec;
}

void remove_old(const fs::path& old_app, const fs::path& start_signal, std::chrono::milliseconds deadline,
                std::chrono::milliseconds pause) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Trying before reading the clock gives one attempt even with a zero deadline.
    const std::error_code ec = remove_entry(old_app);
    if (!ec) break;
    if (std::chrono::steady_clock::now() >= until) {
      logger(kLogTarget)->warn("ancien lanceur non supprimé error={}", common::IoError::from_errno(ec.value()).text());
      break;
    }
    std::this_thread::sleep_for(pause);  // resumes after an interruption
  }
  ::unlink(start_signal.c_str());
}

}  // namespace launcher_lib::update::relaunch
