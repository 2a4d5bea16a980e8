/*
 * Offers blocking whole-file reads and writes, folder creation and folder syncs, with failures
 * returned as IoError values. Writes go to a temporary file that is renamed over the target only
 * after every byte was accepted and the descriptor closed, so a failed write leaves the previous
 * content in place. The local Fd closes descriptors on early returns, while its close method is
 * used where the outcome of closing matters.
 */
#include "update/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "update/fs.hpp"
#include "update/state.hpp"

namespace launcher_lib::update {
namespace {

// Sole owner of a descriptor; a negative number means none. The destructor drops any close error,
// so paths that must know about it call close first.
class Fd {
public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  // Closes now and reports the system's answer. EINTR still closes on Linux.
  std::expected<void, common::IoError> close() noexcept {
    const int fd = fd_;
    // Cleared before the system call so that the destructor cannot close the same number again,
    // which another thread may have been given by then.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(common::IoError::from_errno(errno));
    return {};
  }

private:
  int fd_;
};

std::unexpected<common::IoError> last_error() { return std::unexpected(common::IoError::last()); }

// A write may accept fewer bytes than asked, so the loop drops what was taken and continues with
// the rest.
std::expected<void, common::IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

std::expected<void, common::IoError> sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

}  // namespace

common::IoError io_error_of(const std::error_code& code) {
  // On this platform the values of both categories are errno numbers; other categories number
  // their errors differently, so only their text is kept.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return common::IoError::from_errno(code.value());
  }
  return common::IoError{common::IoKind::Other, 0, code.message()};
}

std::expected<bool, common::IoError> create_folders(const std::filesystem::path& folder) {
  std::error_code code;
  // An existing folder gives false with no error, so success is judged by the code and not by this
  // value.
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
    // For an announced 10 bytes the buffer holds 11: a read of 10 leaves one free byte, and the
    // next read returns 0 and ends the loop. If the file grew and filled all 11, the buffer
    // doubles to 22.
    if (used == text.size()) text.resize(text.size() * 2);
    const ssize_t got = ::read(fd.get(), text.data() + used, text.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  // Cuts the unused tail, which would otherwise remain as zero bytes.
  text.resize(used);
  return text;
}

std::expected<void, common::IoError> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                                      Durability durability) {
  const std::filesystem::path temp = temp_path_for(path);
  auto opened = fs::open_own_file(temp, O_WRONLY, fs::Content::Empty, 0666);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // release hands the descriptor over, leaving this Fd as the one that closes it.
  Fd fd(opened->release());
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (durability == Durability::Synced) {
    if (auto synced = sync_fd(fd.get()); !synced) return synced;
  }
  // Closing before the rename lets a late write error stop the replacement.
  if (auto closed = fd.close(); !closed) return closed;
  if (::rename(temp.c_str(), path.c_str()) != 0) return last_error();
  if (durability == Durability::Synced) {
    // The rename is only durable once the folder holding it is synced.
    return sync_folder(path.parent_path());
  }
  return {};
}

std::expected<void, common::IoError> sync_folder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which stands for the current folder.
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  if (auto synced = sync_fd(fd.get()); !synced) return synced;
  return fd.close();
}

}  // namespace launcher_lib::update
