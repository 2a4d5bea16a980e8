// Fixture trees for the scan, seeding and removal tests: files with given bytes
// and times, release entries for them, a FIFO, and a check run in a child
// process with a private small tmpfs.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "distribution/hasher.hpp"
#include "distribution/release_file.hpp"
#include "testing/temp_dir.hpp"
#include "update/installation/state.hpp"

namespace tree {

inline std::string sha256(std::string_view bytes) {
  distribution::Hasher hasher;
  hasher.update(bytes);
  return hasher.finish().sha256;
}

inline distribution::Blob blob(std::string_view bytes) { return {bytes.size(), sha256(bytes)}; }

inline distribution::ReleaseFile file(std::string path, std::string_view bytes, bool executable = false) {
  return {std::move(path), executable, blob(bytes)};
}

// Writes `bytes` to root/relative, making the folders above it.
inline std::filesystem::path put(const std::filesystem::path& root, std::string_view relative, std::string_view bytes) {
  const auto path = root / relative;
  std::filesystem::create_directories(path.parent_path());
  launcher_lib::testing::write_file(path, bytes);
  return path;
}

// Sets the modification (and access) time of `path`, not following a link.
inline void set_mtime(const std::filesystem::path& path, std::int64_t sec, long nsec) {
  const timespec times[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("utimensat " + path.string());
  }
}

inline void make_fifo(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path.string());
}

inline launcher_lib::update::Metadata metadata(const std::filesystem::path& path) {
  auto found = launcher_lib::update::file_metadata(path);
  if (!found) throw std::runtime_error("stat " + path.string() + ": " + found.error().text());
  return *found;
}

inline std::uint64_t mtime_nanos(const std::filesystem::path& path) { return metadata(path).modified().value(); }

inline std::uint32_t mode_bits(const std::filesystem::path& path) { return metadata(path).mode & 07777; }

inline ::mode_t current_umask() {
  const ::mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// The names in `folder` (empty when it does not exist).
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code code;
  for (const auto& entry : std::filesystem::directory_iterator(folder, code)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Exit status of `in_small_tmpfs` when no private tmpfs could be mounted here.
inline constexpr int kNoTmpfs = 122;

// Runs `check` in a forked child whose mount namespace is its own, with a tmpfs
// of `bytes` mounted on `mount_point` (a user namespace too when not root, where
// the system allows it). The mount goes with the child. Gives the child's exit
// status: check's result, kNoTmpfs, or -1 when it did not exit normally.
inline int in_small_tmpfs(const std::filesystem::path& mount_point, std::size_t bytes, const std::function<int()>& check) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
      if (::unshare(CLONE_NEWNS) != 0) ::_exit(kNoTmpfs);
    } else {
      // Keep the same identity inside the user namespace, so the test's files stay ours.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoTmpfs);
      const auto put_text = [](const char* path, const std::string& text) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        return ok;
      };
      if (!put_text("/proc/self/setgroups", "deny") ||
          !put_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
          !put_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        ::_exit(kNoTmpfs);
      }
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoTmpfs);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0) ::_exit(kNoTmpfs);
    ::_exit(check());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {}
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tree
