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
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "distribution/hasher.hpp"
#include "distribution/release_file.hpp"
#include "http/http.hpp"
#include "runtime/runtime.hpp"
#include "testing/temp_dir.hpp"
#include "testkit/distribution_server.hpp"
#include "testkit/release_generator.hpp"
#include "update/disk.hpp"
#include "update/updater.hpp"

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

// Holds the write of one path for `hold` from the moment it begins (on the
// writing thread), so a test can cancel what waits on it while it is held.
class HeldWrite {
public:
  HeldWrite(fs::path path, std::chrono::milliseconds hold) : path_(std::move(path)) {
    launcher_lib::update::disk::set_write_hook([this, hold](const fs::path& written) {
      if (written != path_) return;
      {
        const std::lock_guard lock(mutex_);
        entered_ = true;
      }
      std::this_thread::sleep_for(hold);
      {
        const std::lock_guard lock(mutex_);
        released_ = true;
      }
      changed_.notify_all();
    });
  }
  ~HeldWrite() {
    launcher_lib::update::disk::set_write_hook({});
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !entered_ || released_; });
  }
  HeldWrite(const HeldWrite&) = delete;
  HeldWrite& operator=(const HeldWrite&) = delete;

  // Whether the write has begun, and whether it was let go (and so could end).
  bool entered() const {
    const std::lock_guard lock(mutex_);
    return entered_;
  }
  bool released() const {
    const std::lock_guard lock(mutex_);
    return released_;
  }

private:
  fs::path path_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// Runs the operation until the held write has begun, then cancels it and
// waits for it to end: true when it ended by itself first.
inline boost::asio::awaitable<bool> cancelled_once_held(const HeldWrite& held, boost::asio::awaitable<void> operation) {
  namespace asio = boost::asio;
  auto until_held = [](const HeldWrite& h) -> asio::awaitable<void> {
    asio::steady_timer poll(co_await asio::this_coro::executor);
    while (!h.entered()) {
      poll.expires_after(std::chrono::milliseconds(2));
      co_await poll.async_wait(asio::use_awaitable);
    }
  };
  auto executor = co_await asio::this_coro::executor;
  auto [order, failure, waited] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(operation), asio::deferred),
                                                       asio::co_spawn(executor, until_held(held), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)waited;
  co_return order[0] == 0 && !failure;
}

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
