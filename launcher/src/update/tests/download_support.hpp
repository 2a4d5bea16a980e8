// Shared by the download tests: a folder published by the distribution
// server, an installation folder, a runtime and the transports.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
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
#include "update/fs.hpp"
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

// Holds the write of one file in flight: the write of `path` waits, on the
// thread that writes it, until `after` has passed since construction. It holds
// a write in flight for as long as the test needs.
class HeldWrite {
public:
  HeldWrite(fs::path path, std::chrono::milliseconds after) : path_(std::move(path)) {
    launcher_lib::update::fs::set_write_hook([this](const fs::path& written) {
      if (written != path_) return;
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return released_; });
    });
    thread_ = std::thread([this, after] {
      std::this_thread::sleep_for(after);
      {
        const std::lock_guard lock(mutex_);
        released_ = true;
      }
      changed_.notify_all();
    });
  }
  ~HeldWrite() {
    thread_.join();
    launcher_lib::update::fs::set_write_hook({});
  }
  HeldWrite(const HeldWrite&) = delete;
  HeldWrite& operator=(const HeldWrite&) = delete;

  // Whether the write was let go (and so could end).
  bool released() const {
    const std::lock_guard lock(mutex_);
    return released_;
  }

private:
  fs::path path_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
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
