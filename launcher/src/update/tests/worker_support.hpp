// Shared by the worker's tests and the end-to-end suites: a source tree that
// the release generator publishes, a report that keeps every record, a run
// of the worker, and the checks of a finished installation.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "distribution/hasher.hpp"
#include "distribution/release_file.hpp"
#include "download_support.hpp"
#include "runtime/runtime.hpp"
#include "testing/temp_dir.hpp"
#include "testkit/release_generator.hpp"
#include "update/installation/state.hpp"
#include "update/installation/writes.hpp"
#include "update/live.hpp"
#include "update/progress.hpp"
#include "update/run/run.hpp"
#include "update/run/worker.hpp"

namespace worker_test {

namespace fs = std::filesystem;
using download_test::bytes_of;

// Keeps every record the run reports.
class Reports : public launcher_lib::update::Report {
public:
  void report(const launcher_lib::update::Progress& progress) override { seen.push_back(progress); }

  const launcher_lib::update::Progress& last() const { return seen.back(); }
  // The phases in the order they were first reported.
  std::vector<launcher_lib::update::Phase> phases() const {
    std::vector<launcher_lib::update::Phase> out;
    for (const auto& p : seen) {
      if (out.empty() || out.back() != p.phase) out.push_back(p.phase);
    }
    return out;
  }
  bool saw(launcher_lib::update::Phase phase) const {
    return std::any_of(seen.begin(), seen.end(), [&](const auto& p) { return p.phase == phase; });
  }
  // The first record of that phase.
  std::optional<launcher_lib::update::Progress> first(launcher_lib::update::Phase phase) const {
    for (const auto& p : seen) {
      if (p.phase == phase) return p;
    }
    return std::nullopt;
  }

  std::vector<launcher_lib::update::Progress> seen;
};

// The files a release is made from.
class Source {
public:
  const fs::path& path() const { return dir_.path(); }

  // Writes the file (folders made), executable or not.
  void put(std::string_view relative, std::string_view bytes, bool executable = false) {
    const fs::path file = dir_.path() / relative;
    fs::create_directories(file.parent_path());
    launcher_lib::testing::write_file(file, bytes);
    ::chmod(file.c_str(), executable ? 0755 : 0644);
  }
  void remove(std::string_view relative) { fs::remove(dir_.path() / relative); }

  // A small game: a program, libraries (two paths sharing one content, one
  // file above the write buffer of a download), an empty file, and a pack.
  void small_game() {
    put("bin/avorane", bytes_of(20'000, 1), true);
    put("lib/moteur.so", bytes_of(600'000, 2));
    put("lib/copie.so", bytes_of(600'000, 2));
    put("lib/son.so", bytes_of(70'000, 3));
    put("notes/vide.txt", "");
    put("game/cartes/nord.bin", bytes_of(150'000, 4));
    put("game/cartes/sud.bin", bytes_of(90'000, 5));
    put("game/textes/fr.txt", "Bonjour, aventurière !");
  }

private:
  launcher_lib::testing::TempDir dir_{"avorane-source"};
};

inline testkit::GeneratedRelease generate(const Source& source, const fs::path& out,
                                          const testkit::ReleaseOptions& options = {}) {
  auto made = testkit::generate_release(source.path(), out, options);
  if (!made) throw std::runtime_error("release: " + made.error());
  return std::move(*made);
}

inline std::string digest_of(const fs::path& path) {
  auto blob = distribution::hash_file(path);
  return blob ? blob->sha256 : std::string("(illisible)");
}

// Every file of the install list holds its content (executables with mode
// 0755), the manifest is the published one, the state records them all with
// their current times, and the downloads folder is gone.
inline void expect_installed(const fs::path& dir, const testkit::GeneratedRelease& release) {
  namespace update = launcher_lib::update;
  const auto state = update::state::State::load(dir);
  for (const auto& file : release.install_files) {
    const fs::path path = dir / file.path;
    auto blob = distribution::hash_file(path);
    ASSERT_TRUE(blob) << file.path;
    EXPECT_EQ(*blob, file.blob) << file.path;
    if (file.executable) { EXPECT_EQ(download_test::mode_of(path) & 0777, 0755u) << file.path; }
    const auto record = state.files.find(file.path);
    ASSERT_NE(record, state.files.end()) << file.path;
    EXPECT_EQ(record->second.size, file.blob.size) << file.path;
    EXPECT_EQ(record->second.sha256, file.blob.sha256) << file.path;
    EXPECT_EQ(record->second.modified, update::file_metadata(path)->modified().value_or(0)) << file.path;
  }
  const fs::path manifest = dir / update::kManifestPath;
  EXPECT_EQ(digest_of(manifest), release.release.pack.manifest.sha256);
  const auto record = state.files.find(std::string(update::kManifestPath));
  ASSERT_NE(record, state.files.end());
  EXPECT_EQ(record->second.sha256, release.release.pack.manifest.sha256);
  EXPECT_EQ(record->second.modified, update::file_metadata(manifest)->modified().value_or(0));
  EXPECT_EQ(state.files.size(), release.install_files.size() + 1);
  EXPECT_FALSE(fs::exists(update::downloads_folder(dir)));
}

// Requests of objects in the server's log, by path.
inline std::vector<testkit::ServedRequest> object_requests(const testkit::DistributionServer& server) {
  std::vector<testkit::ServedRequest> out;
  for (auto& r : server.requests()) {
    if (r.path.starts_with("/objets/")) out.push_back(std::move(r));
  }
  return out;
}

// Every regular file and folder under `root` (links not followed) with its
// size, modification time and digest, `skip` left out.
inline std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    const auto meta = launcher_lib::update::link_metadata(it->path());
    std::string description = meta ? std::to_string(meta->mode) + " " + std::to_string(meta->size) + " " +
                                         std::to_string(meta->mtime_sec) + "." + std::to_string(meta->mtime_nsec)
                                   : std::string("?");
    if (it->is_regular_file()) description += " " + digest_of(it->path());
    out[fs::relative(it->path(), root).generic_string()] = description;
  }
  return out;
}

}  // namespace worker_test
