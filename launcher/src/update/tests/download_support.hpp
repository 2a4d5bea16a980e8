// Shared by the download tests: a folder published by the distribution
// server, an installation folder, a runtime and the transports.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "distribution/hasher.hpp"
#include "distribution/release_file.hpp"
#include "http/http.hpp"
#include "runtime/runtime.hpp"
#include "testing/temp_dir.hpp"
#include "testkit/distribution_server.hpp"
#include "testkit/release_generator.hpp"
#include "update/live.hpp"

namespace download_test {

namespace fs = std::filesystem;
using launcher_lib::testing::TempDir;

inline distribution::Blob blob_of(std::string_view bytes) {
  distribution::Hasher hasher;
  hasher.update(bytes);
  return hasher.finish();
}

// Bytes that differ from one seed to the next.
inline std::string bytes_of(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random() & 0xff);
  return out;
}

inline std::uint64_t file_size_or_none(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? ~std::uint64_t{0} : size;
}

inline unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A FIFO that a thread opens for reading only after `after`, then reads to
// its end: a write into it blocks until then. Made where a file is to be
// written, it holds a blocking write in flight for as long as the test needs.
class LateReader {
public:
  LateReader(const fs::path& fifo, std::chrono::milliseconds after) {
    fs::create_directories(fifo.parent_path());
    if (::mkfifo(fifo.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + fifo.string());
    thread_ = std::thread([this, fifo, after] {
      std::this_thread::sleep_for(after);
      opened_ = true;
      // Not blocking on the open, so a FIFO nobody writes cannot hang the test.
      const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return;
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      char buffer[65536];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
      ::close(fd);
    });
  }
  ~LateReader() { thread_.join(); }
  LateReader(const LateReader&) = delete;
  LateReader& operator=(const LateReader&) = delete;

  // Whether the reader has come (and so the write could end).
  bool opened() const { return opened_; }

private:
  std::atomic<bool> opened_{false};
  std::thread thread_;
};

// The published folder, the server in front of it, an installation folder
// and a runtime with its transports.
class Env {
public:
  explicit Env(testkit::DistributionServer::Options options = {}) : server_options_(std::move(options)) {}

  const fs::path& out() const { return out_.path(); }
  const fs::path& dir() const { return dir_.path(); }

  // Publishes the bytes as an object; gives its Blob.
  distribution::Blob publish(std::string_view bytes) {
    const auto blob = blob_of(bytes);
    publish_as(blob.sha256, bytes);
    return blob;
  }
  // Puts these bytes where the object `digest` is served.
  void publish_as(std::string_view digest, std::string_view bytes) {
    const auto path = testkit::object_path(out(), digest);
    fs::create_directories(path.parent_path());
    launcher_lib::testing::write_file(path, bytes);
  }

  // The server, made on first use (after the release is published, so that
  // it finds the lots of the release's index).
  testkit::DistributionServer& server() {
    if (!server_) server_ = std::make_unique<testkit::DistributionServer>(out(), server_options_);
    return *server_;
  }
  std::string base() { return server().base_url(); }

  launcher_lib::runtime::Runtime& runtime() { return runtime_; }
  launcher_lib::http::Http& http() {
    if (!http_) http_ = launcher_lib::http::Http::shared_client(runtime_.executor(), http_settings);
    return *http_;
  }
  launcher_lib::http::Http& bulk() {
    if (!bulk_) bulk_ = launcher_lib::http::Http::bulk(runtime_.executor(), http_settings);
    return *bulk_;
  }
  launcher_lib::update::Updater updater() {
    return launcher_lib::update::Updater::make(http(), base(), "http://site.invalid", dir());
  }

  // The transports' settings (the trusted roots of a TLS test), read when
  // they are first made.
  launcher_lib::http::Settings http_settings;

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime_.block_on(std::move(task));
  }
  template <class F>
  auto run(F&& make) {
    return runtime_.block_on(std::forward<F>(make));
  }

private:
  testkit::DistributionServer::Options server_options_;
  TempDir out_{"avorane-published"};
  TempDir dir_{"avorane-install"};
  // Destroyed after everything that uses its executor.
  launcher_lib::runtime::Runtime runtime_{launcher_lib::runtime::RuntimeOptions{2, 4}};
  std::unique_ptr<testkit::DistributionServer> server_;
  std::optional<launcher_lib::http::Http> http_;
  std::optional<launcher_lib::http::Http> bulk_;
};

}  // namespace download_test
