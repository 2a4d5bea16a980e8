// A fresh folder for one test (mkdtemp under $TMPDIR, else /tmp), removed
// with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string_view>

namespace launcher_lib::testing {

class TempDir {
public:
  // Throws std::runtime_error when no folder can be made.
  explicit TempDir(std::string_view prefix = "avorane-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

// Makes `folder` the process's working folder for the life of the object,
// then goes back to the one before; throws std::runtime_error.
class ScopedWorkingFolder {
public:
  explicit ScopedWorkingFolder(const std::filesystem::path& folder);
  ~ScopedWorkingFolder();
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

private:
  std::filesystem::path before_;
};

// Writes the bytes to the file, replacing it; throws std::runtime_error.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The whole file; throws std::runtime_error.
std::string read_file(const std::filesystem::path& path);

}  // namespace launcher_lib::testing
