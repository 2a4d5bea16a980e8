/*
 * Makes and deletes the scratch folders tests work in, switches the working folder for a while,
 * and reads or writes whole files as raw bytes. Constructors and file helpers report failure by
 * throwing, while the destructors ignore it.
 */
#include "testing/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace launcher_lib::testing {

TempDir::TempDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = (base && *base) ? base : "/tmp";
  pattern += '/';
  pattern += prefix;
  pattern += "-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy; pattern keeps
  // its X's for the error text.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  path_ = buffer.data();
}

ScopedWorkingFolder::ScopedWorkingFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  before_ = std::filesystem::current_path(ec);
  // Skipped when the first call failed, so ec still holds that failure.
  if (!ec) std::filesystem::current_path(folder, ec);
  if (ec) throw std::runtime_error("dossier de travail " + folder.string() + ": " + ec.message());
}

ScopedWorkingFolder::~ScopedWorkingFolder() {
  std::error_code ec;
  std::filesystem::current_path(before_, ec);
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when something cannot be deleted.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace launcher_lib::testing
