#include "update/self_update/self_update.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "distribution/hasher.hpp"
#include "launcher/version.hpp"
#include "preamble.hpp"
#include "runtime/runtime.hpp"
#include "testing/run.hpp"
#include "testing/temp_dir.hpp"
#include "update/self_update/siblings.hpp"
#include "update/update_log.hpp"
#include "update/updater.hpp"
#include "update_test_support.hpp"

namespace launcher_lib::update {
namespace {

using namespace update_test::preamble;
namespace fs = std::filesystem;
using relaunch::HandOverOptions;
using relaunch::SelfUpdate;

// ---------------------------------------------------------------------------
// The launcher notice.

class NoticeTest : public ::testing::Test {
protected:
  boost::asio::io_context io;
  http::Http http = http::Http::shared_client(io.get_executor());
  Updater main = Updater::make(http, "https://jeu.example", "https://site.example/", "/games/avorane");
  Updater beta = Updater::beta(http, "https://jeu.example", "https://site.example/", "/games/avorane");
};

TEST_F(NoticeTest, FollowsTheRunningVersionAgainstLatestAndMinimum) {
  ASSERT_EQ(kLauncherVersion, "0.4.0");
  struct Case {
    const char* latest;
    const char* minimum;
    std::optional<bool> main_required;  // nothing: no notice
    std::optional<bool> beta_required;
  };
  const Case cases[] = {
      {"0.4.0", "0.3.9", std::nullopt, std::nullopt},
      {"0.5.0", "0.3.9", false, std::nullopt},
      {"0.4.1", "0.4.0", false, std::nullopt},
      {"0.5.0", "0.4.1", true, true},
      {"0.4.0", "0.4.1", true, true},  // minimum above latest still requires
      {"0.3.0", "0.1.0", std::nullopt, std::nullopt},
      {"1.0.0", "0.10.0", true, true},  // parts compare as numbers, not text
      {"0.10.0", "0.1.0", false, std::nullopt},
      {"0.5", "0.3.9", std::nullopt, std::nullopt},  // not a version: no notice
      {"0.5.0", "x", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.latest) + " / " + c.minimum);
    const auto for_main = main.launcher_notice(c.latest, c.minimum, "/lanceur");
    const auto for_beta = beta.launcher_notice(c.latest, c.minimum, "/lanceur");
    ASSERT_EQ(for_main.has_value(), c.main_required.has_value());
    ASSERT_EQ(for_beta.has_value(), c.beta_required.has_value());
    if (for_main) { EXPECT_EQ(*for_main, (LauncherNotice{c.latest, "https://site.example/lanceur", *c.main_required})); }
    if (for_beta) { EXPECT_EQ(for_beta->required, *c.beta_required); }
  }
}

TEST_F(NoticeTest, CopiesTheLatestTextAsPublishedAndJoinsTheDownloadPath) {
  const auto notice = main.launcher_notice(" 0.5.0\n", "0.1.0", "/telecharger/Avorane.dmg");
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->latest, " 0.5.0\n");
  EXPECT_EQ(notice->download, "https://site.example/telecharger/Avorane.dmg");
  EXPECT_FALSE(notice->required);
}

// ---------------------------------------------------------------------------
// Whether the published launcher is the running one.

TEST(IsRunning, NeedsTheSameSizeAndTheSameDigest) {
  TempDir temp;
  const fs::path program = temp / "prog";
  write_file(program, "the running launcher");
  const distribution::Blob real = *distribution::hash_file(program);
  update_test::LogCapture log{std::string(kLogTarget)};
  runtime::Runtime rt({.worker_threads = 2, .blocking_threads = 1});
  const auto ask = [&](distribution::Blob published) { return rt.block_on(is_running(program, std::move(published))); };

  EXPECT_TRUE(ask(real));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning|le lanceur publié est celui-ci : remplacement ignoré"});
  log.clear();

  EXPECT_FALSE(ask({real.size + 1, real.sha256}));  // same digest, other size
  std::string other_digest = real.sha256;
  other_digest[0] = other_digest[0] == '0' ? '1' : '0';
  EXPECT_FALSE(ask({real.size, other_digest}));  // same size, other digest
  std::string upper = real.sha256;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (upper != real.sha256) {
    EXPECT_FALSE(ask({real.size, upper}));  // compared byte for byte
  }
  EXPECT_FALSE(rt.block_on(is_running(temp / "missing", real)));  // cannot be hashed
  EXPECT_TRUE(log.lines().empty());
}

TEST(IsRunning, ABlockingJobThatCannotRunGivesFalse) {
  TempDir temp;
  write_file(temp / "prog", "x");
  const distribution::Blob real = *distribution::hash_file(temp / "prog");
  // A plain io_context has no blocking pool: the job fails by itself.
  boost::asio::io_context io;
  EXPECT_FALSE(launcher_lib::testing::run_task(io, is_running(temp / "prog", real)));
}

// ---------------------------------------------------------------------------
// The hand-over, with a fake bundle whose new launcher is tests/fake_launcher.cpp.

struct ChildRecord {
  pid_t pid = 0;
  std::vector<std::string> args;
  std::vector<int> fds;
};

class HandOverTest : public ::testing::Test {
protected:
  HandOverTest() {
    fs::create_directories(app / "Contents/MacOS");
    write_file(exe, "old program");
    write_file(app / "Contents/which", "old");
    fs::create_directories(fresh / "Contents/MacOS");
    fs::copy_file(AVORANE_FAKE_LAUNCHER, fresh / "Contents/MacOS/prog");
    write_file(fresh / "Contents/which", "new");
  }

  ~HandOverTest() override {
    // Let a launcher still waiting end, and reap it.
    write_file(record.native() + ".stop", "");
    if (const auto child = child_record(); child && child->pid > 0) {
      while (::waitpid(child->pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
  }

  std::expected<void, common::IoError> hand_over(const char* mode, HandOverOptions options = {.poll = 10ms}) {
    ::setenv("AVORANE_FAKE_LAUNCHER_MODE", mode, 1);
    ::setenv("AVORANE_FAKE_LAUNCHER_RECORD", record.c_str(), 1);
    return relaunch::swap_and_start_blocking(SelfUpdate{app, exe}, options);
  }

  std::optional<ChildRecord> child_record() const {
    std::ifstream in(record);
    if (!in) return std::nullopt;
    ChildRecord out;
    std::string key;
    while (in >> key) {
      if (key == "pid") {
        in >> out.pid;
      } else if (key == "arg") {
        std::string rest;
        std::getline(in >> std::ws, rest);
        out.args.push_back(rest);
      } else if (key == "fd") {
        int fd = 0;
        in >> fd;
        out.fds.push_back(fd);
      }
    }
    return out;
  }

  static std::string which(const fs::path& bundle) { return read_file(bundle / "Contents/which"); }

  // For a launcher that never signals; any other case gets a deadline it
  // never reaches, so a slow machine cannot change the outcome.
  static constexpr HandOverOptions kShort{.deadline = 400ms, .poll = 10ms};
  static constexpr HandOverOptions kLong{.deadline = 20s, .poll = 10ms};

  TempDir temp{"avorane-handover"};
  fs::path app = temp / "Name.app";
  fs::path exe = app / "Contents/MacOS/prog";
  fs::path fresh = relaunch::sibling(app, relaunch::kNewSuffix);
  fs::path old = relaunch::sibling(app, relaunch::kOldSuffix);
  fs::path signal = relaunch::sibling(app, relaunch::kStartedSuffix);
  fs::path record = temp / "record.txt";
};

TEST_F(HandOverTest, SwapsStartsWithTheFlagAndSucceedsOnTheSignal) {
  // A descriptor the launcher forgot to mark close-on-exec.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  const auto handed_over = hand_over("signal");
  ::close(stray);
  ASSERT_TRUE(handed_over.has_value()) << handed_over.error().text();

  EXPECT_EQ(which(app), "new");
  EXPECT_EQ(which(old), "old");  // the old launcher's files, until the new one deletes them
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(signal));

  const auto child = child_record();
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->args, (std::vector<std::string>{exe.native(), "--apres-maj"}));
  EXPECT_EQ(::kill(child->pid, 0), 0) << "the new launcher keeps running";
  for (const int fd : child->fds) EXPECT_LT(fd, 3) << "descriptor " << fd << " reached the new launcher";
  EXPECT_NE(std::find(child->fds.begin(), child->fds.end(), 2), child->fds.end()) << "standard error inherited";
}

TEST_F(HandOverTest, ASignalRemovedByTheCleanUpAtOnceIsNotMissed) {
  // The real new launcher writes the signal, deletes the old application and
  // then the signal, faster than one look of the old launcher. With the
  // folder watch or without it, the hand-over must see it.
  for (const bool watch : {true, false}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(watch ? "watch" : "no watch") + " round " + std::to_string(round));
      if (round > 0 || !watch) {
        // Put the bundle back as it was before a hand-over.
        fs::remove(record.native() + ".stop");
        fs::rename(app, fresh);
        fs::create_directories(app / "Contents/MacOS");
        write_file(exe, "old program");
        write_file(app / "Contents/which", "old");
      }
      // Looks far apart: without the mend, the signal would be gone by the second one.
      const auto handed_over = hand_over("signal-clean", {.deadline = 20s, .poll = 300ms, .watch_folder = watch});
      ASSERT_TRUE(handed_over.has_value()) << handed_over.error().text();
      EXPECT_EQ(which(app), "new");
      // Once the new launcher is done (it cleans up before it waits), the
      // old application and the signal are gone.
      write_file(record.native() + ".stop", "");
      if (const auto child = child_record()) ::waitpid(child->pid, nullptr, 0);
      EXPECT_FALSE(fs::exists(old));
      EXPECT_FALSE(fs::exists(signal));
    }
  }
}

TEST_F(HandOverTest, TheFolderWatchSeesASignalThatCameAndWent) {
  // Written and removed at once, the old application left alone: only the
  // watch can tell.
  const auto handed_over = hand_over("flash", {.deadline = 20s, .poll = 300ms});
  ASSERT_TRUE(handed_over.has_value()) << handed_over.error().text();
  EXPECT_EQ(which(app), "new");
  EXPECT_EQ(which(old), "old");
}

TEST_F(HandOverTest, ALauncherThatSignalledJustBeforeItEndedHasStarted) {
  const auto handed_over = hand_over("flash-exit", {.deadline = 20s, .poll = 300ms});
  ASSERT_TRUE(handed_over.has_value()) << handed_over.error().text();
  EXPECT_EQ(which(app), "new");
}

TEST_F(HandOverTest, ALateSignalWithinTheDeadlineIsASuccess) {
  const auto handed_over = hand_over("late:150");
  ASSERT_TRUE(handed_over.has_value()) << handed_over.error().text();
  EXPECT_EQ(which(app), "new");
}

TEST_F(HandOverTest, ANewLauncherThatExitsAtOnceIsRolledBack) {
  update_test::LogCapture log{"launcher_lib::update::relaunch"};
  const auto handed_over = hand_over("exit", kLong);
  ASSERT_FALSE(handed_over.has_value());
  EXPECT_EQ(handed_over.error().kind, common::IoKind::Other);
  EXPECT_EQ(handed_over.error().text(), "le nouveau lanceur s'est arrêté (code 3)");
  EXPECT_EQ(which(app), "old");
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(fresh));  // the downloaded application is gone
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(HandOverTest, ANewLauncherThatNeverSignalsIsKilledAndRolledBack) {
  write_file(signal, "");  // an earlier signal is no signal for this hand-over
  const auto handed_over = hand_over("hang", kShort);
  ASSERT_FALSE(handed_over.has_value());
  EXPECT_EQ(handed_over.error().kind, common::IoKind::Other);
  EXPECT_EQ(handed_over.error().text(), "le nouveau lanceur n'a pas démarré");
  EXPECT_EQ(which(app), "old");
  EXPECT_FALSE(fs::exists(old));
  // Killed and reaped: no child of ours is left, not even a zombie.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(HandOverTest, ALeftoverOldApplicationIsRemovedFirst) {
  fs::create_directories(temp / "elsewhere");
  write_file(temp / "elsewhere/keep", "kept");
  const auto folder = [&] {
    fs::create_directories(old / "Contents");
    write_file(old / "Contents/which", "older");
  };
  const auto file = [&] { write_file(old, "a file"); };
  const auto link = [&] { fs::create_directory_symlink(temp / "elsewhere", old); };
  for (const auto& leftover : {std::function<void()>(folder), std::function<void()>(file), std::function<void()>(link)}) {
    leftover();
    const auto handed_over = hand_over("signal");
    ASSERT_TRUE(handed_over.has_value()) << handed_over.error().text();
    EXPECT_EQ(which(old), "old");
    EXPECT_EQ(which(app), "new");
    // Back to the state before the hand-over for the next kind.
    write_file(record.native() + ".stop", "");
    if (const auto child = child_record()) ::waitpid(child->pid, nullptr, 0);
    fs::remove(record.native() + ".stop");
    fs::rename(app, fresh);
    fs::rename(old, app);
  }
  EXPECT_EQ(read_file(temp / "elsewhere/keep"), "kept");
}

TEST_F(HandOverTest, FailuresBeforeTheStartChangeNothingOrPutTheOldBack) {
  // The running application is not where it should be: nothing changes.
  fs::rename(app, temp / "away");
  auto handed_over = hand_over("signal", kLong);
  ASSERT_FALSE(handed_over.has_value());
  EXPECT_EQ(handed_over.error().kind, common::IoKind::NotFound);
  EXPECT_EQ(which(fresh), "new");
  EXPECT_FALSE(fs::exists(old));
  fs::rename(temp / "away", app);

  // No new application: the old one is put back.
  fs::rename(fresh, temp / "away");
  handed_over = hand_over("signal", kLong);
  ASSERT_FALSE(handed_over.has_value());
  EXPECT_EQ(handed_over.error().text(), "No such file or directory (os error 2)");
  EXPECT_EQ(which(app), "old");
  EXPECT_FALSE(fs::exists(old));
  fs::rename(temp / "away", fresh);
  EXPECT_FALSE(child_record().has_value()) << "nothing was started";
}

TEST_F(HandOverTest, ANewLauncherThatCannotStartIsRolledBackWithTheStartError) {
  struct Case {
    const char* name;
    void (*spoil)(const fs::path& program);
    const char* error;
  };
  const Case cases[] = {
      {"missing", [](const fs::path& p) { fs::remove(p); }, "No such file or directory (os error 2)"},
      {"not executable", [](const fs::path& p) { fs::permissions(p, fs::perms(0644)); }, "Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil(fresh / "Contents/MacOS/prog");
    const auto handed_over = hand_over("signal", kLong);
    ASSERT_FALSE(handed_over.has_value());
    EXPECT_EQ(handed_over.error().text(), c.error);
    EXPECT_EQ(which(app), "old");
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(fresh));
    // A fresh download for the next case.
    fs::create_directories(fresh / "Contents/MacOS");
    fs::copy_file(AVORANE_FAKE_LAUNCHER, fresh / "Contents/MacOS/prog");
    write_file(fresh / "Contents/which", "new");
  }
}

TEST_F(HandOverTest, AFolderThatRefusesRenamesStopsTheHandOverUnchanged) {
  fs::create_directories(old / "Contents");
  write_file(old / "Contents/which", "older");
  fs::permissions(temp.path(), fs::perms(0555));
  const int status = update_test::unprivileged(temp.path(), [&] {
    // The leftover cannot be removed: nothing changes.
    auto handed_over = relaunch::swap_and_start_blocking(SelfUpdate{app, exe}, kLong);
    if (handed_over || handed_over.error().text() != "Permission denied (os error 13)") return 1;
    if (which(app) != "old" || which(fresh) != "new" || which(old) != "older") return 2;
    return 0;
  });
  EXPECT_EQ(status, 0);

  fs::permissions(temp.path(), fs::perms(0755));
  fs::remove_all(old);
  fs::permissions(temp.path(), fs::perms(0555));
  const int renaming = update_test::unprivileged(temp.path(), [&] {
    // Nothing to remove, but the running application cannot be moved aside.
    auto handed_over = relaunch::swap_and_start_blocking(SelfUpdate{app, exe}, kLong);
    if (handed_over || handed_over.error().kind != common::IoKind::PermissionDenied) return 1;
    if (which(app) != "old" || which(fresh) != "new" || fs::exists(old)) return 2;
    return 0;
  });
  fs::permissions(temp.path(), fs::perms(0755));
  EXPECT_EQ(renaming, 0);
  EXPECT_FALSE(child_record().has_value());
}

TEST_F(HandOverTest, TheNewApplicationIsKeptWhenTheOldOneCannotBePutBack) {
  // The new launcher turns the old application into a plain file and exits
  // without signalling: removing the new application would leave nothing.
  update_test::LogCapture log{"launcher_lib::update::relaunch"};
  const auto handed_over = hand_over("break-old", kLong);
  ASSERT_FALSE(handed_over.has_value());
  EXPECT_EQ(handed_over.error().text(), "le nouveau lanceur s'est arrêté (code 3)");  // the hand-over's own error
  EXPECT_EQ(which(app), "new");
  EXPECT_TRUE(fs::is_regular_file(old));
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "warning|ancien lanceur impossible à remettre en place error=Not a directory (os error 20)"});
}

}  // namespace
}  // namespace launcher_lib::update
