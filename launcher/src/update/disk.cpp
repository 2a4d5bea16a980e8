#include "update/disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include "distribution/hasher.hpp"
#include "update/installation/state.hpp"

namespace launcher_lib::update::disk {
namespace {

std::unexpected<common::IoError> last_error() { return std::unexpected(common::IoError::last()); }

std::expected<void, common::IoError> sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

}  // namespace

std::expected<struct stat, common::IoError> status(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(common::IoError::from_errno(errno));
  return st;
}

std::expected<OpenFile, common::IoError> open_regular(const std::filesystem::path& path, Links links) {
  // O_NONBLOCK: opening a FIFO without a writer, or some devices, would otherwise
  // wait forever. It changes nothing for a regular file, and is cleared below.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  OpenFile file;
  file.fd = Fd(::open(path.c_str(), flags));
  if (!file.fd) return std::unexpected(common::IoError::from_errno(errno));
  if (::fstat(file.fd.get(), &file.status) != 0) return std::unexpected(common::IoError::from_errno(errno));
  if (!S_ISREG(file.status.st_mode)) { return std::unexpected(common::IoError{common::IoKind::Other, 0, kNotRegularText}); }
  const int status_flags = ::fcntl(file.fd.get(), F_GETFL);
  if (status_flags < 0 || ::fcntl(file.fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(common::IoError::from_errno(errno));
  }
  return file;
}

namespace {

std::mutex hook_mutex;
std::shared_ptr<const WriteHook> write_hook;
std::atomic<bool> hooked{false};

void run_write_hook(const std::filesystem::path& path) {
  if (!hooked.load(std::memory_order_acquire)) return;
  std::shared_ptr<const WriteHook> hook;
  {
    const std::lock_guard hold(hook_mutex);
    hook = write_hook;
  }
  if (hook && *hook) (*hook)(path);
}

// Whether an open descriptor is a regular file with no other hard link.
bool is_own_regular(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

}  // namespace

void set_write_hook(WriteHook hook) {
  const std::lock_guard hold(hook_mutex);
  hooked.store(static_cast<bool>(hook), std::memory_order_release);
  write_hook = hook ? std::make_shared<const WriteHook>(std::move(hook)) : nullptr;
}

std::expected<Fd, common::IoError> open_own_file(const std::filesystem::path& path, int access, Content content, mode_t mode) {
  run_write_hook(path);
  constexpr int kCommon = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
  // Twice at most: something else may come back at the path between the
  // removal and the creation; it is then an error (EEXIST).
  for (int round = 0; round < 2; ++round) {
    Fd made(::open(path.c_str(), access | kCommon | O_CREAT | O_EXCL, mode));
    if (made) return made;
    if (errno != EEXIST) return std::unexpected(common::IoError::from_errno(errno));

    // Something stands there: looked at without following it or opening it.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(common::IoError::from_errno(errno));
    }
    if (S_ISDIR(st.st_mode)) return std::unexpected(common::IoError::from_errno(EISDIR));
    if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
      // O_NONBLOCK: should a FIFO or a device take its place meanwhile, the
      // open does not wait; the check below then refuses it.
      Fd found(::open(path.c_str(), access | kCommon | O_NONBLOCK));
      if (found && is_own_regular(found.get())) {
        const int flags = ::fcntl(found.get(), F_GETFL);
        if (flags < 0 || ::fcntl(found.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
          return std::unexpected(common::IoError::from_errno(errno));
        }
        if (content == Content::Empty && ::ftruncate(found.get(), 0) != 0) {
          return std::unexpected(common::IoError::from_errno(errno));
        }
        return found;
      }
      if (!found && errno != ELOOP && errno != ENXIO && errno != ENOENT) {
        return std::unexpected(common::IoError::from_errno(errno));
      }
    }
    // Not a file of ours: its entry goes, and a new file is made in its place.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(common::IoError::from_errno(errno));
  }
  return std::unexpected(common::IoError::from_errno(EEXIST));
}

std::expected<distribution::Blob, common::IoError> hash_fd(int fd, std::span<std::byte> buffer) {
  // Only a hint to read ahead; its outcome changes nothing.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  distribution::Hasher hasher;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(common::IoError::from_errno(errno));
    }
    if (got == 0) break;
    hasher.update(buffer.first(static_cast<std::size_t>(got)));
  }
  return hasher.finish();
}

std::expected<void, common::IoError> write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(common::IoError::from_errno(errno));
    }
    if (put == 0) return std::unexpected(common::IoError{common::IoKind::Other, 0, "aucun octet écrit"});
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

common::IoError io_error_of(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return common::IoError::from_errno(code.value());
  }
  return common::IoError{common::IoKind::Other, 0, code.message()};
}

std::expected<bool, common::IoError> create_folders(const std::filesystem::path& folder) {
  std::error_code code;
  const bool created = std::filesystem::create_directories(folder, code);
  if (code) return std::unexpected(io_error_of(code));
  return created;
}

std::expected<std::string, common::IoError> read_whole_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return last_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return std::unexpected(common::IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(common::IoError::invalid_data("pas un fichier ordinaire"));

  std::string text;
  std::size_t used = 0;
  // One read past the announced size shows whether the file grew.
  text.resize(static_cast<std::size_t>(st.st_size) + 1);
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    const ssize_t got = ::read(fd.get(), text.data() + used, text.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  text.resize(used);
  return text;
}

std::expected<void, common::IoError> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                                      Durability durability) {
  const std::filesystem::path temp = temp_path_for(path);
  auto opened = disk::open_own_file(temp, O_WRONLY, disk::Content::Empty, 0666);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Fd fd(opened->release());
  if (auto written = write_all(fd.get(), std::as_bytes(std::span(bytes))); !written) return written;
  if (durability == Durability::Synced) {
    if (auto synced = sync_fd(fd.get()); !synced) return synced;
  }
  if (auto closed = fd.close(); !closed) return closed;
  if (::rename(temp.c_str(), path.c_str()) != 0) return last_error();
  if (durability == Durability::Synced) {
    // The rename is only durable once the folder holding it is synced.
    return sync_folder(path.parent_path());
  }
  return {};
}

std::expected<void, common::IoError> sync_folder(const std::filesystem::path& folder) {
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  if (auto synced = sync_fd(fd.get()); !synced) return synced;
  return fd.close();
}

}  // namespace launcher_lib::update::disk
