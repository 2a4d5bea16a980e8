/*
 * Generates releases from small source trees in a temporary folder, then reads the output back
 * from disk. Stored objects are hashed again and lots are cut up along their index, so the checks
 * rest on the published bytes and not just on the returned description. A source with no client
 * files must be refused.
 */
#include "testkit/release_generator.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "distribution/hasher.hpp"
#include "distribution/lots.hpp"

namespace {

namespace fs = std::filesystem;

class ReleaseGenerator : public testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "release-gen-XXXXXX").string();
    // ASSERT_NE returns from the function on failure, which a void SetUp allows and a constructor
    // does not.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  void put(const std::string& rel, const std::string& bytes, bool exec = false) {
    const fs::path p = root_ / "src" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    if (exec) ::chmod(p.c_str(), 0755);
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path root_;
};

TEST_F(ReleaseGenerator, PublishesEveryContentUnderItsDigest) {
  put("bin/avorane", "#!/bin/sh\n", true);
  put("lib/a.so", "library");
  put("game/data/one.bin", std::string(5000, 'x'));
  put("game/data/two.bin", "two");
  put("game/copy.bin", "two");  // the same content at two paths
  testkit::ReleaseOptions options;
  options.lots = true;
  // The 5000-byte file is larger than a whole lot, so oversized content is covered too.
  options.lot_size = 4096;
  const auto r = testkit::generate_release(root_ / "src", root_ / "out", options);
  ASSERT_TRUE(r) << r.error();

  ASSERT_EQ(r->install_files.size(), 5u);
  EXPECT_EQ(r->install_files[0].path, "bin/avorane");
  EXPECT_TRUE(r->install_files[0].executable);
  // Not plain path order: sorted by path alone, game/copy.bin would come at index 1, before
  // lib/a.so.
  EXPECT_EQ(r->install_files[2].path, "game/copy.bin");
  for (const auto& f : r->install_files) {
    const auto stored = distribution::hash_file(testkit::object_path(root_ / "out", f.blob.sha256));
    ASSERT_TRUE(stored) << f.path;
    EXPECT_EQ(*stored, f.blob) << f.path;
  }

  ASSERT_TRUE(r->release.pack.lots);
  const auto index =
      distribution::lots::LotIndex::from_json(slurp(testkit::object_path(root_ / "out", r->release.pack.lots->sha256)));
  ASSERT_TRUE(index) << index.error();
  std::size_t entries = 0;
  for (const auto& lot : index->lots) {
    const std::string bytes = slurp(testkit::object_path(root_ / "out", lot.blob.sha256));
    EXPECT_EQ(bytes.size(), lot.blob.size);
    // Files lie back to back in a lot in index order, so the running sum of sizes gives each
    // start. A wrong size or order would shift the slices and change their digests.
    std::uint64_t at = 0;
    for (const auto& e : lot.files) {
      distribution::Hasher h;
      h.update(std::string_view(bytes).substr(at, e.size));
      EXPECT_EQ(h.finish().sha256, e.sha256);
      at += e.size;
      ++entries;
    }
  }
  // The two files outside game/ are not in the lots, and the three inside hold two distinct
  // contents.
  EXPECT_EQ(entries, 2u);  // "two" once, and the 5000-byte content
  EXPECT_TRUE(fs::exists(root_ / "out" / "version.json"));
}

TEST_F(ReleaseGenerator, RefusesASourceWithoutClient) {
  put("game/only.bin", "x");
  EXPECT_FALSE(testkit::generate_release(root_ / "src", root_ / "out"));
}

}  // namespace
