#include "distribution/version.hpp"

#include <array>
#include <limits>

namespace distribution {
namespace {

// The UTF-8 forms of the Unicode White_Space characters beyond ASCII.
constexpr std::array<std::string_view, 17> kWideSpaces = {
    "\xc2\x85",      // U+0085
    "\xc2\xa0",      // U+00A0
    "\xe1\x9a\x80",  // U+1680
    "\xe2\x80\x80",  // U+2000
    "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85",
    "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89",
    "\xe2\x80\x8a",  // U+200A
    "\xe2\x80\xa8",  // U+2028
    "\xe2\x80\xa9",  // U+2029
    "\xe2\x80\xaf",  // U+202F
};
constexpr std::string_view kU205F = "\xe2\x81\x9f";
constexpr std::string_view kU3000 = "\xe3\x80\x80";

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');  // tab, LF, VT, FF, CR
}

// The length of the white-space character that `text` starts (front) or ends
// (back) with, or 0.
std::size_t space_at(std::string_view text, bool front) {
  if (text.empty()) return 0;
  if (is_ascii_space(front ? text.front() : text.back())) return 1;
  auto matches = [&](std::string_view form) { return front ? text.starts_with(form) : text.ends_with(form); };
  for (std::string_view form : kWideSpaces) {
    if (matches(form)) return form.size();
  }
  if (matches(kU205F)) return kU205F.size();
  if (matches(kU3000)) return kU3000.size();
  return 0;
}

std::string_view trim(std::string_view text) {
  while (const std::size_t n = space_at(text, true)) text.remove_prefix(n);
  while (const std::size_t n = space_at(text, false)) text.remove_suffix(n);
  return text;
}

std::optional<std::uint32_t> parse_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  text = trim(text);
  std::array<std::uint32_t, 3> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const auto dot = text.find('.');
    const bool last = i + 1 == numbers.size();
    // The last part must run to the end; the others must end at a dot.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto number = parse_part(text.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[i] = *number;
    if (!last) text.remove_prefix(dot + 1);
  }
  return Version{numbers[0], numbers[1], numbers[2]};
}

std::string Version::to_string() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace distribution
