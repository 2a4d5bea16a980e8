// When the computer started.
//
//   std::optional<std::chrono::nanoseconds> up = power::uptime();
//   // boot instant = wall clock now - *up
//
// On Linux the time since start is the kernel's CLOCK_BOOTTIME (which keeps
// counting through suspend, like the wall clock); when that clock cannot be
// read, the boot instant of /proc/stat's "btime" line is used instead. The
// reader of `sysctl -n kern.boottime` output (the BSD form of the same
// information) is kept as a pure parser.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace power {

// A boot instant as the system prints it: seconds and microseconds since the
// epoch. `usec` is below 1,000,000 once normalised.
struct BootInstant {
  std::int64_t sec = 0;
  std::int64_t usec = 0;
  bool operator==(const BootInstant&) const = default;
};

// The boot instant printed by "/usr/sbin/sysctl -n kern.boottime", for
// example "{ sec = 1700000000, usec = 250000 } Tue Nov 14 22:13:20 2023":
// the text between the first "{" and the next "}", split at ",", each piece
// "key = value" with an unsigned decimal value (a leading "+" allowed); "sec"
// and "usec" required (the last of each kept), other keys ignored; usec
// beyond a second carried into the seconds. Nothing for anything else,
// including text that is not UTF-8 and seconds beyond a signed 64-bit count.
std::optional<BootInstant> parse_kern_boottime(std::string_view output);

// The boot instant of a /proc/stat text: its line "btime N" (seconds since
// the epoch). Nothing without such a line or for a value that is no number.
std::optional<BootInstant> parse_proc_stat_btime(std::string_view text);

// now - boot, or nothing when the boot instant lies after now.
std::optional<std::chrono::nanoseconds> uptime_at(BootInstant boot, std::chrono::system_clock::time_point now);

// The time since the computer started, or nothing when the system cannot say.
std::optional<std::chrono::nanoseconds> uptime();

}  // namespace power
