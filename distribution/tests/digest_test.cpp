/*
 * Tests the streaming hasher, the hashing of files and the digest format check. Fixed digests
 * anchor the hasher first; the other tests then use its one-shot result as the reference for split
 * input, moved hashers and files. File tests work in a temporary folder that lives as long as the
 * test's TempDir object.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>

#include "distribution/blob.hpp"
#include "distribution/hasher.hpp"

namespace {

namespace fs = std::filesystem;
using common::IoKind;
using distribution::Blob;
using distribution::Hasher;

// The digest expected for an input of no bytes, whether it comes from a fresh hasher, one that has
// just finished, or an empty file.
constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// A fresh folder per test, removed at its end.
class TempDir {
public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the X characters in place, so
    // the pattern has to be a writable string, and it holds the real folder name afterwards.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/digest-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  // A copy would make two objects remove the same folder, the first while the other still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

  fs::path write(const std::string& name, const std::string& content) const {
    const fs::path file = path_ / name;
    // The temporary stream is closed at the end of this statement, so the content is flushed
    // before the caller opens the file. Writing the same name again replaces the old content.
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

private:
  fs::path path_;
};

// Bytes that differ from one position to the next, so a skipped or repeated chunk shows.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // A xorshift generator with a fixed start, so each run gives the same bytes. The start must not
  // be zero, because shifts and xors would then yield zeros forever.
  std::uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return bytes;
}

Blob digest_of(std::string_view bytes) {
  Hasher hasher;
  hasher.update(bytes);
  return hasher.finish();
}

TEST(Hasher, KnownDigests) {
  // The third input is 56 bytes long, one more than SHA-256 can pad within a single 64-byte block,
  // so it exercises the extra padding block.
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", kEmptyDigest},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    const Blob blob = digest_of(c.input);
    EXPECT_EQ(blob.sha256, c.digest) << c.input.substr(0, 20);
    EXPECT_EQ(blob.size, c.input.size());
    EXPECT_TRUE(distribution::is_digest(blob.sha256));
  }
}

TEST(Hasher, PiecesGiveTheSameDigestAsTheWhole) {
  const std::string bytes = pattern_bytes(100'003);
  const Blob whole = digest_of(bytes);
  // The sizes fall just below, on and above the 64-byte block of SHA-256. As 100,003 is prime, the
  // last piece is shorter than the others for each size above 1.
  for (std::size_t piece : {1u, 7u, 63u, 64u, 65u, 4096u, 65'537u}) {
    Hasher hasher;
    for (std::size_t at = 0; at < bytes.size(); at += piece) { hasher.update(std::string_view(bytes).substr(at, piece)); }
    hasher.update(std::string_view());  // an empty piece changes nothing
    EXPECT_EQ(hasher.finish(), whole) << piece;
  }
  Hasher bytes_hasher;
  bytes_hasher.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  EXPECT_EQ(bytes_hasher.finish(), whole);
}

TEST(Hasher, StartsOverAfterFinishAndAfterMove) {
  Hasher hasher;
  hasher.update("abc");
  EXPECT_EQ(hasher.count(), 3u);
  (void)hasher.finish();
  // The first finish has reset the state, so a second one sees no input.
  EXPECT_EQ(hasher.finish(), (Blob{0, kEmptyDigest}));

  hasher.update("ab");
  // The move happens midway: the new hasher must carry over "ab" for the added "c" to complete
  // "abc".
  Hasher moved(std::move(hasher));
  moved.update("c");
  EXPECT_EQ(moved.finish(), digest_of("abc"));
  // The moved-from hasher is usable and empty.
  hasher.update("abc");  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(hasher.finish(), digest_of("abc"));
}

TEST(HashFile, EmptyFileGivesTheEmptyDigest) {
  TempDir dir;
  const auto blob = distribution::hash_file(dir.write("empty", ""));
  ASSERT_TRUE(blob.has_value()) << blob.error().text();
  EXPECT_EQ(*blob, (Blob{0, kEmptyDigest}));
}

TEST(HashFile, FilesLargerThanTheBufferAreDigestedWhole) {
  TempDir dir;
  for (std::size_t size :
       {distribution::kHashBufferSize, distribution::kHashBufferSize + 1, 3 * distribution::kHashBufferSize + 12'345}) {
    const std::string bytes = pattern_bytes(size);
    const auto blob = distribution::hash_file(dir.write("big", bytes));
    ASSERT_TRUE(blob.has_value()) << blob.error().text();
    EXPECT_EQ(*blob, digest_of(bytes)) << size;
  }
}

TEST(HashFile, OpenAndReadFailuresAreReturned) {
  TempDir dir;
  const auto missing = distribution::hash_file(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoKind::NotFound);
  EXPECT_EQ(missing.error().os_error, ENOENT);

  // A folder opens for reading, but reading it fails.
  const auto folder = distribution::hash_file(dir.path());
  // Asserted before error() is called, because reading the error of a result that holds a value is
  // undefined.
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().os_error, EISDIR);
  EXPECT_EQ(folder.error().kind, IoKind::Other);
}

TEST(Digest, OnlyLowerCaseHexOfSixtyFourCharacters) {
  EXPECT_TRUE(distribution::is_digest(kEmptyDigest));
  EXPECT_TRUE(distribution::is_digest(std::string(64, '0')));
  EXPECT_TRUE(distribution::is_digest(std::string(64, 'f')));
  std::string upper = kEmptyDigest;
  upper[0] = 'E';
  // Adding the character '\0' yields 64 characters, so that last text has the right length and
  // must be refused for its content.
  for (const std::string& text : {std::string(), std::string(63, 'a'), std::string(65, 'a'), upper, std::string(63, 'a') + "g",
                                  std::string(63, 'a') + " ", std::string(63, 'a') + '\0'}) {
    EXPECT_FALSE(distribution::is_digest(text)) << text;
  }
  // Every byte value, in the middle of a digest.
  for (unsigned value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    std::string text(64, 'a');
    text[31] = c;
    // Where char is signed, bytes from 0x80 become negative and fall outside both ranges, so they
    // are expected to be refused as well.
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    EXPECT_EQ(distribution::is_digest(text), hex) << "byte " << value;
  }
}

}  // namespace
