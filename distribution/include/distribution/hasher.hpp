#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "common/io_error.hpp"
#include "distribution/blob.hpp"

struct evp_md_ctx_st;

namespace distribution {

// A running SHA-256 digest and the count of bytes fed so far.
class Hasher {
public:
  Hasher();
  Hasher(Hasher&&) noexcept = default;
  Hasher& operator=(Hasher&&) noexcept = default;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  ~Hasher() = default;

  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes);

  // The digest and size of everything fed so far. The hasher then starts over
  // (initial state, count 0), so it may be used again.
  Blob finish();

  std::uint64_t count() const { return count_; }

private:
  struct FreeContext {
    void operator()(evp_md_ctx_st* context) const noexcept;
  };

  void start();

  std::unique_ptr<evp_md_ctx_st, FreeContext> context_;
  std::uint64_t count_ = 0;
};

// Size of the one buffer that `hash_file` (and the scan) streams a file
// through: small enough to stay in the core's cache between the read that
// fills it and the digest that reads it (256 KiB reads hashed a warm file at
// about two thirds of the speed of 32 or 64 KiB reads here).
inline constexpr std::size_t kHashBufferSize = 64 * 1024;

// The Blob of the whole content of the file at `path`, or the error of the open or
// read that failed (an interrupted read is not retried). Blocks while it reads.
std::expected<Blob, common::IoError> hash_file(const std::filesystem::path& path);

}  // namespace distribution
