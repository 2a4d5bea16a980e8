/*
 * Does the path and deletion work around a launcher swap, with its own path splitting and UTF-8
 * check. `program_in_app` relies on both helpers: it compares the two paths component by
 * component, then joins what is left of the program's path. `sibling` works on the path text alone
 * and never touches the disk. `remove_old` repeats `remove_entry` until it succeeds or time runs
 * out, and unlinks the start signal in both cases.
 */
#include "update/siblings.hpp"

#include <thread>
#include <vector>

#include <unistd.h>

#include "common/io_error.hpp"
#include "update/update_log.hpp"

namespace launcher_lib::update::relaunch {

namespace fs = std::filesystem;

namespace {

inline constexpr const char* kLogTarget = "launcher_lib::update::relaunch";

// The components of a path: "/" for the root, then each name; repeated
// separators, inner "." components and a trailing "/" make no difference.
std::vector<std::string_view> components(const fs::path& path) {
  // The returned views point into this path's own text, so the path must outlive them.
  const std::string_view text = path.native();
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!text.empty() && text.front() == '/') {
    out.emplace_back(text.substr(0, 1));
    i = 1;
  }
  bool first = true;
  while (i < text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(i, end - i);
    // A "." is kept only as the very first component of a relative path: "./a/./b" gives ".", "a",
    // "b", while "/./a" gives "/", "a".
    if (!part.empty() && !(part == "." && !(first && out.empty()))) out.push_back(part);
    if (!part.empty()) first = false;
    i = end + 1;
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative and
  // pass for ASCII.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    const unsigned char c = byte(i);
    std::size_t width = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // Lead bytes 0xC0 and 0xC1 fall through to the refusal below, since they could only spell
      // ASCII in two bytes.
      width = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      width = 3;
      // Narrower bounds for the second byte refuse overlong forms (after 0xE0 and 0xF0),
      // surrogates (after 0xED) and values above U+10FFFF (after 0xF4). ED A0 80 fails because A0
      // exceeds 9F.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      width = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid, and this also keeps the reads below in
    // range.
    if (i + width > s.size()) return false;
    for (std::size_t k = 1; k < width; ++k) {
      const unsigned char b = byte(i + k);
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return false;
    }
    i += width;
  }
  return true;
}

}  // namespace

fs::path sibling(const fs::path& path, std::string_view suffix) {
  std::string_view text = path.native();
  // Trailing separators and "." components name no component of their own.
  for (;;) {
    // "/opt/Name.app/./" loses "/", then "/.", leaving "/opt/Name.app".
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
  const bool named = !last.empty() && last != "." && last != ".." && !(text == "/");
  std::string name = named ? std::string(last) : std::string();
  name += '.';
  name += suffix;
  if (!named) return path / name;
  // Keeps the slash, so the result stays in the same folder; a bare "Name.app" has an empty parent
  // and stays relative.
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash + 1);
  return fs::path(std::string(parent) + name);
}

std::optional<std::string> program_in_app(const SelfUpdate& record) {
  const auto app = components(record.app);
  const auto exe = components(record.exe);
  if (app.size() > exe.size()) return std::nullopt;
  // Whole components are compared, so "/a/Name.app2/prog" does not count as inside "/a/Name.app".
  for (std::size_t i = 0; i < app.size(); ++i)
    if (app[i] != exe[i]) return std::nullopt;
  std::string out;
  for (std::size_t i = app.size(); i < exe.size(); ++i) {
    if (!is_valid_utf8(exe[i])) return std::nullopt;
    if (!out.empty()) out += '/';
    out += exe[i];
  }
  return out;
}

std::error_code remove_entry(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
  if (status.type() == fs::file_type::not_found) return {};
  // The status describes a link itself, so a link to a folder takes the other branch and its
  // target is left alone.
  if (status.type() == fs::file_type::directory) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  // The entry may have vanished since its status was read.
  if (ec == std::errc::no_such_file_or_directory) return {};
  return ec;
}

void remove_old(const fs::path& old_app, const fs::path& start_signal, std::chrono::milliseconds deadline,
                std::chrono::milliseconds pause) {
  // A steady clock keeps the deadline unaffected by changes to the system time.
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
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
