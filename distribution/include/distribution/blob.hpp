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
  // Every byte is tested, without a branch per byte: digests are random, and
  // a branch on "digit or letter" would be mispredicted every other byte.
  bool hex = true;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    hex &= (static_cast<unsigned char>(u - '0') < 10) | (static_cast<unsigned char>(u - 'a') < 6);
  }
  return hex;
}

}  // namespace distribution
