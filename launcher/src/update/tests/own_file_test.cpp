// What stands at the path of a file the update writes: the lot entries and the
// copies of a content are written into a regular file of ours, never through a
// link, into a FIFO or a device, or into a file shared by another hard link.
#include "update/disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "download_support.hpp"
#include "testing/temp_dir.hpp"
#include "tree_support.hpp"
#include "update/downloads/lots.hpp"
#include "update/downloads/transfer.hpp"

namespace launcher_lib::update {
namespace {

namespace stdfs = std::filesystem;
using launcher_lib::testing::read_file;
using launcher_lib::testing::TempDir;
using launcher_lib::testing::write_file;

constexpr std::string_view kContent = "contenu du jeu";
constexpr std::string_view kKept = "à ne pas toucher";

// The installation, a folder beside it, and the path written.
struct Paths {
  stdfs::path install;
  stdfs::path outside;
  stdfs::path target() const { return install / "game/a.bin"; }
};

struct Case {
  const char* name;
  // Puts something at the target before the write; false when this machine
  // cannot make it.
  std::function<bool(const Paths&)> setup;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"nothing", [](const Paths&) { return true; }},
    {"ownLongerFile",
     [](const Paths& p) {
       write_file(p.target(), std::string(500, 'x'));
       return true;
     }},
    {"linkToOutsideFile",
     [](const Paths& p) {
       stdfs::create_symlink(p.outside / "victim.txt", p.target());
       return true;
     }},
    {"danglingLink",
     [](const Paths& p) {
       stdfs::create_symlink(p.outside / "created.txt", p.target());
       return true;
     }},
    {"linkToDevice",
     [](const Paths& p) {
       stdfs::create_symlink("/dev/null", p.target());
       return true;
     }},
    {"hardLinkToOutsideFile",
     [](const Paths& p) {
       stdfs::create_hard_link(p.outside / "victim.txt", p.target());
       return true;
     }},
    {"fifo",
     [](const Paths& p) {
       tree::make_fifo(p.target());
       return true;
     }},
    {"deviceNode", [](const Paths& p) { return ::mknod(p.target().c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
};

// A write that blocks on a FIFO would hang the test: after a long grace the
// FIFO is opened for reading and drained, so that such a write ends (and the
// test fails) instead. A sound write ends at once and lets it go.
class FifoWatch {
public:
  explicit FifoWatch(stdfs::path path) {
    thread_ = std::thread([this, path = std::move(path)] {
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) return;
      lock.unlock();
      const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return;
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      char buffer[4096];
      while (::read(fd, buffer, sizeof buffer) > 0) {}
      ::close(fd);
    });
  }
  ~FifoWatch() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  FifoWatch(const FifoWatch&) = delete;
  FifoWatch& operator=(const FifoWatch&) = delete;

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

class WhatStandsThere : public ::testing::TestWithParam<Case> {
protected:
  // Runs `write` (which writes kContent at the target) over the case's setup
  // and checks the outcome.
  void check(const std::function<std::expected<void, common::IoError>(const Paths&)>& write) {
    TempDir root("avorane-own-file");
    const Paths p{root / "Avorane", root / "outside"};
    stdfs::create_directories(p.target().parent_path());
    stdfs::create_directories(p.outside);
    write_file(p.outside / "victim.txt", kKept);
    if (!GetParam().setup(p)) GTEST_SKIP() << "cannot make a device node here";

    std::expected<void, common::IoError> written;
    {
      const FifoWatch watch(p.target());
      written = write(p);
    }
    ASSERT_TRUE(written) << written.error().text();
    struct stat st {};
    ASSERT_EQ(::lstat(p.target().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(read_file(p.target()), kContent);
    EXPECT_EQ(read_file(p.outside / "victim.txt"), kKept);
    EXPECT_FALSE(stdfs::exists(p.outside / "created.txt"));
  }
};

TEST_P(WhatStandsThere, ALotEntryIsWrittenIntoAFileOfOurs) {
  check([](const Paths& p) -> std::expected<void, common::IoError> {
    const auto blob = download_test::blob_of(kContent);
    auto written =
        lots::write_entry(p.install, blob, std::string(kContent), {distribution::ReleaseFile{"game/a.bin", false, blob}});
    if (!written) return std::unexpected(written.error());
    return {};
  });
}

TEST_P(WhatStandsThere, ACopyOfAContentIsWrittenIntoAFileOfOurs) {
  check([](const Paths& p) {
    const auto source = p.install / "source.part";
    write_file(source, kContent);
    return copy_file_blocking(source, p.target());
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, WhatStandsThere, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A folder of the installation moved to another disk and linked back keeps
// receiving its files; a folder where a file is to go is an error.
TEST(OwnFile, LinkedFoldersAreFollowedAndAFolderIsRefused) {
  TempDir root("avorane-own-file");
  const auto install = root / "Avorane";
  stdfs::create_directories(install);
  stdfs::create_directories(root / "other-disk/data");
  stdfs::create_directory_symlink(root / "other-disk/data", install / "data");

  auto opened = disk::open_own_file(install / "data/a.bin", O_WRONLY, disk::Content::Empty, 0644);
  ASSERT_TRUE(opened) << opened.error().text();
  ASSERT_TRUE(disk::write_all(opened->get(), std::as_bytes(std::span(kContent.data(), kContent.size()))));
  ASSERT_TRUE(opened->close());
  EXPECT_EQ(read_file(root / "other-disk/data/a.bin"), kContent);
  EXPECT_TRUE(stdfs::is_symlink(install / "data"));

  stdfs::create_directories(install / "dossier");
  const auto refused = disk::open_own_file(install / "dossier", O_WRONLY, disk::Content::Empty, 0644);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_error, EISDIR);
}

// A partial file is resumed from what it holds; anything else at its path is
// replaced by a fresh one.
TEST(OwnFile, KeptContentIsOnlyEverOurs) {
  TempDir root("avorane-own-file");
  write_file(root / "mine.part", "déjà reçu");
  auto kept = disk::open_own_file(root / "mine.part", O_RDWR, disk::Content::Keep, 0644);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(kept->close());
  EXPECT_EQ(read_file(root / "mine.part"), "déjà reçu");

  write_file(root / "victim.txt", kKept);
  stdfs::create_symlink(root / "victim.txt", root / "linked.part");
  auto replaced = disk::open_own_file(root / "linked.part", O_RDWR, disk::Content::Keep, 0644);
  ASSERT_TRUE(replaced);
  struct stat st {};
  ASSERT_EQ(::fstat(replaced->get(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_FALSE(stdfs::is_symlink(root / "linked.part"));
  EXPECT_EQ(read_file(root / "victim.txt"), kKept);
}

}  // namespace
}  // namespace launcher_lib::update
