#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace distribution {

// The identity of a published content: its size in bytes and its SHA-256 digest
// as 64 lower-case hexadecimal characters.
struct Blob {
  std::uint64_t size = 0;
  std::string sha256;

  bool operator==(const Blob&) const = default;
};

// True when `text` is a digest as published: exactly 64 characters "0"-"9" and
// "a"-"f". Upper-case hexadecimal is refused.
constexpr bool is_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace distribution
