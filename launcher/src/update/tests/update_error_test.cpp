/*
 * Checks which kind and which French sentence an update failure ends up with. The table tests
 * build errors by hand and compare kind and text; the conversion tests send errno values, transfer
 * failures and a failed task's message through the functions that sort them into kinds. The
 * RealFailures tests then work on real read-only folders, links to /dev/full and a tiny tmpfs, so
 * the way from a refused system call to the displayed sentence is covered too. Both groups compare
 * with the same two constants, kGameOpen and kDiskFull.
 */
#include "update/update_error.hpp"

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "testing/temp_dir.hpp"
#include "update/installation/state.hpp"
#include "update/installation/writes.hpp"
#include "update_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using common::IoError;
using launcher_lib::update::DownloadError;
using launcher_lib::update::LauncherNotice;
using launcher_lib::update::release_unreadable;
using launcher_lib::update::UpdateError;
using launcher_lib::update::state::Installed;
using launcher_lib::update::state::State;

// These two sentences hold no detail from the system, unlike the Write text, so a test can compare
// the whole string without knowing which errno was behind it.
const std::string kGameOpen = "Le jeu est ouvert : fermez-le pour terminer la mise à jour.";
const std::string kDiskFull = "Espace disque insuffisant pour installer le jeu.";

// The text is fixed and the code stays 0, so the expected sentences do not depend on the machine's
// own error strings.
IoError io(std::string text) { return IoError{common::IoKind::Other, 0, std::move(text)}; }

TEST(UpdateError, EveryVariantHasItsText) {
  struct Case {
    UpdateError error;
    UpdateError::Kind kind;
    std::string text;
  };
  // Rows stand in the order of UpdateError::Kind, which the loop below relies on: a new kind needs
  // its row at the matching place.
  const Case cases[] = {
      {UpdateError::Unreachable{}, UpdateError::Kind::Unreachable,
       "Le site d'Avorane est injoignable. Vérifiez votre connexion et réessayez."},
      {UpdateError::Unreadable{"champ `version` manquant"}, UpdateError::Kind::Unreadable,
       "La version publiée est illisible : champ `version` manquant"},
      {UpdateError::LauncherRequired{LauncherNotice{"0.5.0", "https://site/dl", true}}, UpdateError::Kind::LauncherRequired,
       "Une nouvelle version du lanceur est nécessaire : téléchargez-la sur le site."},
      {UpdateError::Unsupported{"macos-x86_64"}, UpdateError::Kind::Unsupported,
       "Avorane n'est pas encore publié pour cet ordinateur (macos-x86_64)."},
      {UpdateError::Download{"game/a.bin", DownloadError::Corrupt{}}, UpdateError::Kind::Download,
       "Téléchargement de game/a.bin impossible : le fichier reçu est corrompu"},
      {UpdateError::GameOpen{}, UpdateError::Kind::GameOpen, kGameOpen},
      {UpdateError::DiskFull{}, UpdateError::Kind::DiskFull, kDiskFull},
      {UpdateError::Write{io("Input/output error (os error 5)")}, UpdateError::Kind::Write,
       "Écriture dans le dossier du jeu impossible : Input/output error (os error 5)"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Compares the row's place with the number of its kind: GameOpen is row 5, so its value must
    // be 5. A kind inserted in the middle of the enum shifts the later ones and fails here.
    EXPECT_EQ(static_cast<std::size_t>(cases[i].kind), i);
    EXPECT_EQ(cases[i].error.kind(), cases[i].kind);
    EXPECT_EQ(cases[i].error.text(), cases[i].text);
  }
  // The notice travels with the error, not in its text.
  const UpdateError required = UpdateError::LauncherRequired{LauncherNotice{"0.5.0", "https://site/dl", true}};
  EXPECT_EQ(required.as<UpdateError::LauncherRequired>().notice.latest, "0.5.0");
}

TEST(DownloadError, EveryVariantHasItsText) {
  struct Case {
    DownloadError error;
    std::string text;
  };
  // These texts follow "impossible : " in the Download sentence, hence the lower case and no full
  // stop. A status is written on three digits with its reason phrase: 42 gives 042, and 599, which
  // has none, gives the placeholder.
  const Case cases[] = {
      {DownloadError::Unreachable{}, "site injoignable"},
      {DownloadError::Missing{404}, "fichier absent du site (404 Not Found)"},
      {DownloadError::Missing{403}, "fichier absent du site (403 Forbidden)"},
      {DownloadError::Missing{599}, "fichier absent du site (599 <unknown status code>)"},
      {DownloadError::Missing{42}, "fichier absent du site (042 <unknown status code>)"},
      {DownloadError::Corrupt{}, "le fichier reçu est corrompu"},
      {DownloadError::Write{io("No space left on device (os error 28)")},
       "écriture impossible : No space left on device (os error 28)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(UpdateError, ARefusedDownloadNamesTheFileAndTheStatus) {
  const UpdateError e = UpdateError::from_download("game/data/x.pak", DownloadError::Missing{404});
  EXPECT_EQ(e.text(), "Téléchargement de game/data/x.pak impossible : fichier absent du site (404 Not Found)");
}

TEST(UpdateError, FileSystemErrorsGoByTheirKind) {
  struct Case {
    int err;
    UpdateError::Kind kind;
  };
  // EACCES and EPERM count as the game being open, so a folder that is merely read-only gives that
  // sentence as well; the first RealFailures test depends on this.
  const Case cases[] = {
      {EACCES, UpdateError::Kind::GameOpen},  {EPERM, UpdateError::Kind::GameOpen},
      {ETXTBSY, UpdateError::Kind::GameOpen},                                      // a running program's file, on Linux
      {ENOSPC, UpdateError::Kind::DiskFull},  {EDQUOT, UpdateError::Kind::Write},  // a quota is not a full disk
      {ENOENT, UpdateError::Kind::Write},     {EIO, UpdateError::Kind::Write},
      {EROFS, UpdateError::Kind::Write},
  };
  for (const Case& c : cases) {
    const IoError error = IoError::from_errno(c.err);
    const UpdateError e = UpdateError::from(error);
    EXPECT_EQ(e.kind(), c.kind) << error.text();
    // A Write error ends with the system's own text; the other two kinds have a fixed sentence, so
    // their kind is enough.
    if (c.kind == UpdateError::Kind::Write) {
      EXPECT_EQ(e.text(), "Écriture dans le dossier du jeu impossible : " + error.text());
    }
  }
  // An error raised by the program itself, not by a system call, falls into Write and keeps its
  // message.
  EXPECT_EQ(UpdateError::from(IoError::invalid_data("contenu inattendu")).text(),
            "Écriture dans le dossier du jeu impossible : contenu inattendu");
}

TEST(UpdateError, FailedTransfersBecomeUpdateErrors) {
  // The path is dropped here: an unreachable site says nothing about one file, while Corrupt and
  // Missing below keep "x".
  EXPECT_EQ(UpdateError::from_download("x", DownloadError::Unreachable{}), UpdateError(UpdateError::Unreachable{}));
  EXPECT_EQ(UpdateError::from_download("x", DownloadError::Corrupt{}),
            UpdateError(UpdateError::Download{"x", DownloadError::Corrupt{}}));
  EXPECT_EQ(UpdateError::from_download("x", DownloadError::Missing{500}),
            UpdateError(UpdateError::Download{"x", DownloadError::Missing{500}}));
  // A failed write during a transfer is sorted by errno as in UpdateError::from, so a full disk
  // reads the same whether it shows up while downloading or later.
  EXPECT_EQ(UpdateError::from_download("x", DownloadError::Write{IoError::from_errno(EACCES)}).kind(),
            UpdateError::Kind::GameOpen);
  EXPECT_EQ(UpdateError::from_download("x", DownloadError::Write{IoError::from_errno(ENOSPC)}).kind(),
            UpdateError::Kind::DiskFull);
  // EIO has no kind of its own, so the result is a plain Write holding the same IoError, again
  // without the path.
  const IoError other = IoError::from_errno(EIO);
  EXPECT_EQ(UpdateError::from_download("x", DownloadError::Write{other}), UpdateError(UpdateError::Write{other}));
}

TEST(UpdateError, ABlockingTaskThatFailedByItselfIsAWriteError) {
  // A task that fails by itself leaves a message and no errno, hence the kind Other checked below.
  const UpdateError e = UpdateError::from_blocking_failure("la tâche bloquante a échoué : boom");
  ASSERT_TRUE(e.is<UpdateError::Write>());
  EXPECT_EQ(e.as<UpdateError::Write>().error.kind, common::IoKind::Other);
  EXPECT_EQ(e.text(), "Écriture dans le dossier du jeu impossible : la tâche bloquante a échoué : boom");
}

TEST(UpdateError, AnUnreadableInstallListCarriesTheMessage) {
  std::vector<distribution::ReleaseFile> files(2);
  files[0].path = "a";
  // A good list must come through unchanged; the second entry keeps its default values and is
  // compared too.
  auto passed = release_unreadable(files);
  ASSERT_TRUE(passed);
  EXPECT_EQ(*passed, files);

  // The error string becomes the detail of an Unreadable error, after the fixed start of the
  // sentence.
  auto failed = release_unreadable(std::unexpected(std::string("fichier du client en double : a")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "La version publiée est illisible : fichier du client en double : a");
}

// Real file-system failures, turned into what the player reads.

State one_record() {
  State s;
  // The file named here need not exist: these tests save and load the record alone.
  s.files["game/a.bin"] = Installed{3, std::string(64, 'a'), 1};
  return s;
}

class RealFailures : public ::testing::Test {
protected:
  void SetUp() override {
    // The child of `unprivileged` must reach the folder.
    fs::permissions(tmp.path(), fs::perms(0755));
  }
  launcher_lib::testing::TempDir tmp{"avorane-update-errors"};
};

TEST_F(RealFailures, AFolderWithoutWritePermissionReadsAsTheGameBeingOpen) {
  const fs::path install = tmp / "jeu";
  fs::create_directories(install / ".avorane");
  // Two places to be refused: the installation folder itself (no .avorane
  // can be made in a second one), and the state folder (no temporary file).
  const fs::path bare = tmp / "nu";
  fs::create_directories(bare);
  // Mode 0555 leaves reading and entering but no writing. Root is not held back by these bits,
  // which is why the operations run in the child.
  fs::permissions(bare, fs::perms(0555));
  fs::permissions(install / ".avorane", fs::perms(0555));

  // The child answers with a count, because a gtest failure recorded in a forked process would
  // never reach the parent. Two folders times two operations give 0 to 4, which cannot be mistaken
  // for the codes 120 and 121.
  const int status = update_test::unprivileged(bare, [&] {
    int failures = 0;
    for (const fs::path& dir : {bare, install}) {
      const auto saved = one_record().save(dir);
      if (saved || UpdateError::from(saved.error()).text() != kGameOpen) ++failures;
      const auto begun = launcher_lib::update::writes::begin(dir);
      if (begun || UpdateError::from(begun.error()).text() != kGameOpen) ++failures;
    }
    return failures;
  });
  // Both set-up problems are ruled out first, so that 120 or 121 is not read as a number of failed
  // operations.
  ASSERT_NE(status, update_test::kCouldNotDrop) << "the child could not give up root's rights";
  ASSERT_NE(status, update_test::kStillPrivileged) << "the child could still write a read-only folder";
  EXPECT_EQ(status, 0) << status << " operation(s) did not fail with GameOpen";
  EXPECT_FALSE(fs::exists(install / ".avorane" / "etat.json"));
}

TEST_F(RealFailures, ALinkToAFullDeviceIsReplacedNotWrittenThrough) {
  // /dev/full answers every write with "no space left on device": links to it
  // at the paths of the temporary files are not followed, so the saves succeed
  // into files of our own. (A real full disk: the next test.)
  const fs::path install = tmp / "jeu";
  fs::create_directories(install / ".avorane");
  fs::create_symlink("/dev/full", install / ".avorane" / "etat.tmp");
  fs::create_symlink("/dev/full", install / ".avorane" / "ecritures.tmp");

  // Had the save written through the link, /dev/full would have answered ENOSPC and the save would
  // have failed.
  const auto saved = one_record().save(install);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(State::load(install).files, one_record().files);
  const auto begun = launcher_lib::update::writes::begin(install);
  ASSERT_TRUE(begun) << begun.error().text();
  // symlink_status looks at the entry itself: a link moved into place under the final name would
  // be seen as a link and fail here.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(install / ".avorane" / "ecritures.json")));
}

TEST_F(RealFailures, ASmallFileSystemThatFillsUpReadsAsAFullDisk) {
  const fs::path mount_point = tmp / "petit";
  fs::create_directories(mount_point);
  // Mounting needs privileges that an ordinary user lacks, so the test is skipped there, not
  // failed.
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
  }
  // Unmounts on every return, including the early one of a failed ASSERT. As a local of the test
  // it is destroyed before the fixture's temporary folder, which therefore no longer has anything
  // mounted in it when it is removed.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point};

  // The previous, small state is saved; a state of about 1 MiB cannot be.
  ASSERT_TRUE(one_record().save(mount_point));
  State big;
  // The digests alone take 8000 x 64 = 512,000 bytes, nearly eight times the 65,536 bytes of the
  // file system.
  for (int i = 0; i < 8000; ++i) big.files["game/f" + std::to_string(i)] = Installed{1, std::string(64, 'b'), 2};
  const auto saved = big.save(mount_point);
  ASSERT_FALSE(saved);
  EXPECT_EQ(UpdateError::from(saved.error()).text(), kDiskFull);
  // A save that runs out of room must leave the previous state readable, with its single record.
  EXPECT_EQ(State::load(mount_point).files, one_record().files);
}

}  // namespace
