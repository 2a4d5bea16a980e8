// Inputs made up for the benchmarks.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// A well-formed digest text (64 lower-case hexadecimal characters), the same
// for the same seed.
inline std::string hex_digest(std::uint64_t seed) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(64, '0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = digits[x & 15];
  }
  return out;
}

}  // namespace bench
