// hash_file_bench FILE: digests FILE with distribution::hash_file and prints
// "<elapsed seconds> <sha256> <size>" on one line.
#include <chrono>
#include <cstdio>

#include "distribution/hasher.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto blob = distribution::hash_file(argv[1]);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!blob) {
    std::fprintf(stderr, "%s: %s\n", argv[1], blob.error().text().c_str());
    return 1;
  }
  std::printf("%.6f %s %llu\n", elapsed.count(), blob->sha256.c_str(), static_cast<unsigned long long>(blob->size));
  return 0;
}
