#include "feed/clip.hpp"

namespace launcher_lib {

namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kReplacement = "\uFFFD";
constexpr char32_t kInvalid = 0xFFFFFFFF;

// The character at the start of `text` and its length in bytes; an ill-formed
// sequence gives kInvalid for its first byte alone.
struct Decoded {
  char32_t c;
  std::size_t size;
};

Decoded decode(std::string_view text) noexcept {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto cont = [&](std::size_t i) { return i < text.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char lead = b(0);
  if (lead < 0x80) return {lead, 1};
  if (lead >= 0xC2 && lead <= 0xDF && cont(1)) return {static_cast<char32_t>(((lead & 0x1F) << 6) | (b(1) & 0x3F)), 2};
  if (lead >= 0xE0 && lead <= 0xEF && cont(1) && cont(2)) {
    const char32_t c = static_cast<char32_t>(((lead & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F));
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) return {c, 3};
  } else if (lead >= 0xF0 && lead <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const char32_t c =
        static_cast<char32_t>(((lead & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F));
    if (c >= 0x10000 && c <= 0x10FFFF) return {c, 4};
  }
  return {kInvalid, 1};
}

bool is_control(char32_t c) noexcept { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t start = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode(text.substr(i));
    if (!is_white_space(d.c)) {
      if (start == text.size()) start = i;
      end = i + d.size;
    }
    i += d.size;
  }
  return start < end ? text.substr(start, end - start) : std::string_view{};
}

std::string clip_text(std::string_view text, std::size_t max) {
  text = trim_white_space(text);
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) i += decode(text.substr(i)).size;
  const bool cut = count > max;
  const std::size_t kept = cut ? (max == 0 ? 0 : max - 1) : count;
  std::string out;
  out.reserve(text.size() + kEllipsis.size());
  std::size_t i = 0;
  for (std::size_t n = 0; n < kept; ++n) {
    const Decoded d = decode(text.substr(i));
    if (d.c == kInvalid) {
      out += kReplacement;
    } else if (is_control(d.c)) {
      out += ' ';
    } else {
      out.append(text.substr(i, d.size));
    }
    i += d.size;
  }
  if (cut && max > 0) out += kEllipsis;
  return out;
}

}  // namespace launcher_lib
