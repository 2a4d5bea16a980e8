#include "distribution/hasher.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/fd.hpp"

namespace distribution {
namespace {

// SHA-256 with a valid context cannot fail short of a broken crypto library; a
// wrong digest must never be reported as a good one, so stop here.
[[noreturn]] void crypto_failure(const char* what) {
  std::fprintf(stderr, "SHA-256 : %s a échoué\n", what);
  std::abort();
}

const EVP_MD* sha256() {
  // Fetched once, so that each new hasher does not look the algorithm up again.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) crypto_failure("EVP_MD_fetch");
  return md;
}

}  // namespace

void Hasher::FreeContext::operator()(evp_md_ctx_st* context) const noexcept { EVP_MD_CTX_free(context); }

Hasher::Hasher() { start(); }

void Hasher::start() {
  if (!context_) {
    context_.reset(EVP_MD_CTX_new());
    if (!context_) crypto_failure("EVP_MD_CTX_new");
  }
  if (EVP_DigestInit_ex2(context_.get(), sha256(), nullptr) != 1) crypto_failure("EVP_DigestInit_ex2");
  count_ = 0;
}

void Hasher::update(std::span<const std::byte> bytes) {
  if (!context_) start();  // a moved-from hasher starts over
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) crypto_failure("EVP_DigestUpdate");
  count_ += bytes.size();
}

void Hasher::update(std::string_view bytes) { update(std::as_bytes(std::span(bytes))); }

Blob Hasher::finish() {
  if (!context_) start();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1 || length != 32) { crypto_failure("EVP_DigestFinal_ex"); }
  static constexpr char kHex[] = "0123456789abcdef";
  Blob blob{count_, std::string(2 * length, '0')};
  for (unsigned int i = 0; i < length; ++i) {
    blob.sha256[2 * i] = kHex[digest[i] >> 4];
    blob.sha256[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  start();
  return blob;
}

std::expected<Blob, common::IoError> hash_file(const std::filesystem::path& path) {
  const common::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(common::IoError::from_errno(errno));
  // Only a hint to read ahead; its outcome changes nothing.
  (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // Never zero-filled: every byte hashed is one a read has just put there.
  const auto buffer = std::make_unique_for_overwrite<std::byte[]>(kHashBufferSize);
  Hasher hasher;
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.get(), kHashBufferSize);
    if (got < 0) return std::unexpected(common::IoError::from_errno(errno));
    if (got == 0) break;
    hasher.update(std::span(buffer.get(), static_cast<std::size_t>(got)));
  }
  return hasher.finish();
}

}  // namespace distribution
