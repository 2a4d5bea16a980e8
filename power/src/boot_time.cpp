/*
 * Works out how long the machine has been up. uptime() asks the kernel's boot clock first; if that
 * fails, it reads /proc/stat, takes the btime line and lets uptime_at() subtract that instant from
 * the wall clock. parse_kern_boottime() yields the same BootInstant from the braced sec/usec text,
 * and uptime() does not call it. Failures travel as empty optionals, so a caller sees either a
 * complete value or none.
 */
#include "power/boot_time.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <limits>
#include <string>

#include "common/utf8.hpp"

namespace power {
namespace {

// __int128 is a compiler extension; __extension__ keeps pedantic builds from warning about it.
__extension__ typedef __int128 Int128;

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// /proc/stat is a few kilobytes; a larger read would be no /proc/stat.
constexpr std::size_t kProcStatMax = 1 << 20;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// An unsigned decimal integer that fits in 64 bits, with an optional leading "+".
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. With value
    // 1844674407370955161, a next digit 5 passes and gives exactly the 64-bit maximum, while 6
    // lowers the limit to ...160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::string> read_small_file(const char* path, std::size_t max) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal can interrupt the read before any byte arrives; nothing is lost, so it is simply
      // tried again.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // Checked after each chunk, so text overshoots max by at most one buffer before the read is
    // abandoned.
    if (text.size() > max) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

std::optional<BootInstant> parse_kern_boottime(std::string_view output) {
  if (!common::is_valid_utf8(output)) return std::nullopt;
  const std::size_t open = output.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = output.find('}', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inside = output.substr(open + 1, close - open - 1);

  std::optional<std::uint64_t> sec, usec;
  for (;;) {
    const std::size_t comma = inside.find(',');
    // Without a comma the count is npos, and substr then takes all that is left as the last piece.
    const std::string_view piece = inside.substr(0, comma);
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = trim(piece.substr(0, eq));
    const auto value = parse_unsigned(trim(piece.substr(eq + 1)));
    if (!value) return std::nullopt;
    if (key == "sec") sec = value;
    if (key == "usec") usec = value;
    if (comma == std::string_view::npos) break;
    inside.remove_prefix(comma + 1);
  }
  if (!sec || !usec) return std::nullopt;

  // Whole seconds hidden in usec move to sec, leaving usec below one million: sec 10 with usec
  // 2500000 becomes 12 and 500000.
  const std::uint64_t carry = *usec / static_cast<std::uint64_t>(kMicrosPerSecond);
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The order matters: once sec is known to be at most max, max - sec cannot wrap below zero.
  if (*sec > max || carry > max - *sec) return std::nullopt;
  return BootInstant{static_cast<std::int64_t>(*sec + carry),
                     static_cast<std::int64_t>(*usec % static_cast<std::uint64_t>(kMicrosPerSecond))};
}

std::optional<BootInstant> parse_proc_stat_btime(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The space is part of the match, so a longer key that starts with btime is passed over; 6 is
    // the length of this prefix.
    if (line.starts_with("btime ")) {
      const auto value = parse_unsigned(trim(line.substr(6)));
      if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) { return std::nullopt; }
      return BootInstant{static_cast<std::int64_t>(*value), 0};
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<std::chrono::nanoseconds> uptime_at(BootInstant boot, std::chrono::system_clock::time_point now) {
  using std::chrono::nanoseconds;
  // In 128 bits: a boot instant far from now cannot overflow the difference.
  const Int128 now_ns = std::chrono::duration_cast<nanoseconds>(now.time_since_epoch()).count();
  // The cast comes before the multiplication, which would otherwise run in 64 bits and overflow
  // for a large sec.
  const Int128 boot_ns = static_cast<Int128>(boot.sec) * kNanosPerSecond + static_cast<Int128>(boot.usec) * 1000;
  if (boot_ns > now_ns) return std::nullopt;
  const Int128 up = now_ns - boot_ns;
  // A boot instant far before 1970 can give a span that the nanosecond count cannot hold, so it is
  // refused before the narrowing cast.
  if (up > std::numeric_limits<nanoseconds::rep>::max()) return std::nullopt;
  return nanoseconds(static_cast<nanoseconds::rep>(up));
}

std::optional<std::chrono::nanoseconds> uptime() {
  // The kernel's own count since start, suspend included.
  timespec boot_clock{};
  if (::clock_gettime(CLOCK_BOOTTIME, &boot_clock) == 0 && boot_clock.tv_sec >= 0) {
    return std::chrono::seconds(boot_clock.tv_sec) + std::chrono::nanoseconds(boot_clock.tv_nsec);
  }
  // Else the boot instant the kernel prints, against the wall clock.
  const auto text = read_small_file("/proc/stat", kProcStatMax);
  if (!text) return std::nullopt;
  const auto boot = parse_proc_stat_btime(*text);
  if (!boot) return std::nullopt;
  return uptime_at(*boot, std::chrono::system_clock::now());
}

}  // namespace power
