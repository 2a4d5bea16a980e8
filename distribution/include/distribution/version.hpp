#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace distribution {

// A launcher version, ordered by major, then minor, then patch.
struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  auto operator<=>(const Version&) const = default;

  // Reads "MAJOR.MINOR.PATCH" from UTF-8 text. Unicode white space is ignored at
  // both ends (not inside); each part is an optional "+" then ASCII digits, leading
  // zeros allowed, at most 4294967295. Anything else gives nothing.
  static std::optional<Version> parse(std::string_view text);

  // "1.2.3".
  std::string to_string() const;
};

}  // namespace distribution
