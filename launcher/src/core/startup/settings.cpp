#include "core/startup/settings.hpp"

#include <cerrno>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/json_reader.hpp"
#include "core/startup/paths.hpp"
#include "core/text.hpp"

namespace launcher_lib::settings {

namespace {

// The file as read: only "install_dir" matters; other keys are skipped.
struct SettingsFile {
  std::optional<std::string> install_dir;
};

}  // namespace
}  // namespace launcher_lib::settings

template <>
struct common::json::Schema<launcher_lib::settings::SettingsFile> {
  static constexpr std::string_view name = "Settings";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{optional_field("install_dir", &launcher_lib::settings::SettingsFile::install_dir)};
};

namespace launcher_lib::settings {

namespace fs = std::filesystem;

namespace {

common::IoError from_error_code(const std::error_code& ec) { return common::IoError::from_errno(ec.value()); }

// Writes all of `text` to a new or truncated file.
std::expected<void, common::IoError> write_file(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(common::IoError::from_errno(errno));
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(common::IoError::from_errno(err));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(common::IoError::from_errno(errno));
  return {};
}

// The whole content of a regular file; nothing for anything else (a FIFO or a
// device is never opened for a blocking read).
std::optional<std::string> read_regular_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace

std::expected<std::string, common::IoError> Settings::to_text() const {
  if (!install_dir) return std::string("{}");
  const std::string& bytes = install_dir->native();
  if (!text::is_valid_utf8(bytes))
    return std::unexpected(common::IoError::invalid_data("path contains invalid UTF-8 characters"));
  std::string out = "{\n  \"install_dir\": ";
  out += nlohmann::json(bytes).dump();
  out += "\n}";
  return out;
}

std::expected<void, common::IoError> Settings::save(const fs::path& folder) const {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(from_error_code(ec));
  auto content = to_text();
  if (!content) return std::unexpected(std::move(content).error());
  const fs::path temp = folder / kTempFileName;
  if (auto written = write_file(temp, *content); !written) return written;
  fs::rename(temp, folder / kFileName, ec);
  if (ec) return std::unexpected(from_error_code(ec));
  return {};
}

std::optional<fs::path> saved_install_dir(const fs::path& folder) {
  const auto content = read_regular_file(folder / kFileName);
  if (!content) return std::nullopt;
  auto record = common::json::read<SettingsFile>(*content);
  if (!record || !record->install_dir) return std::nullopt;
  return fs::path(std::move(*record->install_dir));
}

fs::path game_dir_in(const fs::path& chosen) {
  const auto name = paths::last_name(chosen);
  if (name && text::is_valid_utf8(*name) && paths::equals_ascii_ci(*name, kGameFolderName)) return chosen;
  return chosen / kGameFolderName;
}

}  // namespace launcher_lib::settings
