// transfers_bench DATA [ROUNDS]: the update engine's downloads against nginx
// (TLS 1.3, HTTP/2) and against curl's parallel mode, in the same run.
//
//   1. 5,000 objects of 1-64 KiB and 200 MiB in larger objects, fetched,
//      checked and put in place by the single-object transfers, against
//      `curl --parallel --parallel-max 48 --http2` merely downloading them;
//   2. the same 5,000 small contents through lots (the release publishes a
//      lot index) against the single-object path, on nginx as it is and on
//      the test distribution server with a delay before every reply.
//
// The release is made once under DATA and reused. Prints one line per figure;
// the times are the best of ROUNDS (3) rounds, ours and the peer's alternating.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_peers.hpp"
#include "distribution/lots.hpp"
#include "http/http.hpp"
#include "runtime/runtime.hpp"
#include "testing/nginx.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"
#include "testkit/distribution_server.hpp"
#include "testkit/release_generator.hpp"
#include "update/downloads/lots.hpp"
#include "update/downloads/transfer.hpp"
#include "update/live.hpp"
#include "update/updater.hpp"

namespace {

namespace fs = std::filesystem;
namespace update = launcher_lib::update;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSmallCount = 5000;
constexpr std::size_t kSmallMin = 1024;
constexpr std::size_t kSmallMax = 64 * 1024;
constexpr std::size_t kLargeCount = 25;
constexpr std::size_t kLargeSize = 8 * 1024 * 1024;  // 25 x 8 MiB = 200 MiB
constexpr std::chrono::milliseconds kServerDelay{5};

void fail(const std::string& text) {
  std::cerr << "transfers_bench: " << text << "\n";
  std::exit(1);
}

// Fast deterministic bytes.
std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string out(size, '\0');
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(out.data() + i, &v, 8);
  }
  for (; i < size; ++i) out[i] = static_cast<char>(random());
  return out;
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("écriture impossible : " + path.string());
}

// The source folder: the client program, the large objects as client files,
// the small ones in the pack (where the lots come from).
void make_source(const fs::path& src) {
  if (fs::exists(src / "done")) return;
  std::cerr << "transfers_bench: making the source folder (" << kSmallCount << " small files, " << kLargeCount << " x 8 MiB)\n";
  fs::remove_all(src);
  write_file(src / "bin" / "avorane", "#!/bin/sh\n");
  fs::permissions(src / "bin" / "avorane", fs::perms::owner_all, fs::perm_options::add);
  std::mt19937_64 sizes(42);
  for (std::size_t i = 0; i < kSmallCount; ++i) {
    const std::size_t size = kSmallMin + sizes() % (kSmallMax - kSmallMin + 1);
    write_file(src / "game" / "data" / std::to_string(i / 100) / (std::to_string(i) + ".bin"), random_bytes(size, i + 1));
  }
  for (std::size_t i = 0; i < kLargeCount; ++i) {
    write_file(src / "big" / (std::to_string(i) + ".pak"), random_bytes(kLargeSize, 1'000'000 + i));
  }
  write_file(src / "done", "");
}

// A field of /proc/self/status in bytes ("VmHWM:" the peak resident size
// since the last reset, "VmRSS:" the resident size now).
std::uint64_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  }
  return 0;
}
// Gives the heap's free memory back to the system, then resets the peak to
// the resident size now; gives that size.
std::uint64_t reset_peak_memory() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_bytes("VmRSS:");
}
std::uint64_t peak_memory() { return status_bytes("VmHWM:"); }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Measure {
  double seconds = 0;
  std::uint64_t peak = 0;  // resident size at its peak during the run
  std::uint64_t base = 0;  // resident size when the run started
};

class Bench {
public:
  Bench(fs::path data, int rounds) : data_(std::move(data)), rounds_(rounds) {}

  void run() {
    make_source(data_ / "src");
    testkit::ReleaseOptions options;
    options.lots = true;
    auto made = testkit::generate_release(data_ / "src", data_ / "out", options);
    if (!made) fail(made.error());
    release_ = std::move(*made);
    for (const auto& f : release_.install_files) {
      if (f.path.starts_with("game/")) small_.push_back(f);
      all_.push_back(f);
    }
    auto index_text = read(testkit::object_path(data_ / "out", release_.release.pack.lots->sha256));
    auto index = distribution::lots::LotIndex::from_json(index_text);
    if (!index) fail(index.error());
    index_ = std::move(*index);

    std::uint64_t all_bytes = 0;
    for (const auto& g : update::group_by_content(all_)) all_bytes += g.blob.size;

    launcher_lib::testing::NginxOptions nginx_options{data_ / "out", false, 1'000'000u, "    open_file_cache max=20000;\n"};
    launcher_lib::testing::Nginx nginx(ca_, nginx_options);
    const std::string base = nginx.url("");
    write_file(work_.path() / "ca.pem", ca_.ca_pem());

    // 1. Single objects against curl.
    const auto curl_config = work_.path() / "curl.conf";
    {
      std::ofstream conf(curl_config);
      for (const auto& g : update::group_by_content(all_)) {
        conf << "url = \"" << base << testkit::DistributionServer::object_target(g.blob.sha256) << "\"\n";
        conf << "output = \"" << (work_.path() / "curl" / g.blob.sha256).string() << "\"\n";
      }
    }
    // The transport alone (bodies received and dropped) is measured too: it
    // tells what the transfers add to the transport, and the transport to curl.
    // The scheduler as wide as the machine, against its default width.
    const std::size_t wide = std::max<std::size_t>(std::thread::hardware_concurrency(), 2);
    double best_ours = 1e30, best_curl = 1e30, best_transport = 1e30, best_wide = 1e30;
    Measure first;            // the first round: the process has run nothing before it
    std::uint64_t added = 0;  // the most any round added to the resident size
    for (int r = 0; r < rounds_; ++r) {
      const Measure ours = single(base, all_);
      best_ours = std::min(best_ours, ours.seconds);
      if (r == 0) first = ours;
      added = std::max(added, ours.peak - std::min(ours.peak, ours.base));
      best_wide = std::min(best_wide, single(base, all_, wide).seconds);
      fs::remove_all(work_.path() / "curl");
      fs::create_directories(work_.path() / "curl");
      const auto start = Clock::now();
      if (!bench::run_program({"curl", "--silent", "--show-error", "--fail", "--no-progress-meter", "--parallel",
                               "--parallel-max", "48", "--http2", "--cacert", (work_.path() / "ca.pem").string(), "--config",
                               curl_config.string()})) {
        fail("curl a échoué");
      }
      best_curl = std::min(best_curl, seconds_since(start));
      best_transport = std::min(best_transport, transport_only(base, all_));
    }
    std::printf(
        "transfers, %zu objects of 1-64 KiB + %zu MiB in %zu larger (%.0f MiB), fetched, checked, placed: "
        "ours %.3f s (%.0f MB/s), curl --parallel --parallel-max 48 --http2 %.3f s, ratio %.2f (target <= 1.0); "
        "peak memory %.0f MiB (first round, from %.0f MiB resident at its start; at most %.0f MiB added by "
        "a round)\n",
        small_.size(), kLargeCount * kLargeSize >> 20, kLargeCount, static_cast<double>(all_bytes) / (1 << 20), best_ours,
        static_cast<double>(all_bytes) / best_ours / 1e6, best_curl, best_ours / best_curl, mib(first.peak), mib(first.base),
        mib(added));
    std::printf(
        "  the transport alone, 48 at a time, bodies dropped: %.3f s; ours / transport %.2f, "
        "transport / curl %.2f\n",
        best_transport, best_ours / best_transport, best_transport / best_curl);
    std::printf(
        "  ours with the scheduler on %zu threads (one per hardware thread) instead of %zu: %.3f s, "
        "ratio to curl %.2f\n",
        wide, launcher_lib::runtime::default_worker_threads(), best_wide, best_wide / best_curl);
    std::fflush(stdout);

    // 2. The small contents through lots, against single objects.
    compare_lots("nginx (TLS 1.3; single objects on HTTP/2, lots on HTTP/1.1), no delay", base, true);
    {
      testkit::DistributionServer server(data_ / "out",
                                         testkit::DistributionServer::Options{ca_.cert_pem(), ca_.key_pem(), kServerDelay, 8});
      // The server runs in this process: its memory is not ours to print.
      compare_lots(
          "test distribution server (TLS 1.3, HTTP/1.1), " + std::to_string(kServerDelay.count()) + " ms before every reply",
          server.base_url(), false);
    }
  }

private:
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // A fresh installation folder and what a download step needs.
  struct Install {
    explicit Install(const fs::path& folder) : dir(folder) {
      fs::remove_all(dir);
      fs::create_directories(dir / ".avorane" / "telechargements");
    }
    fs::path dir;
  };

  static double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

  // `workers`: the scheduler's threads (0: the runtime's default, as the
  // launcher runs it).
  Measure single(const std::string& base, const std::vector<distribution::ReleaseFile>& files, std::size_t workers = 0) {
    return timed(
        base,
        [&](update::Updater& updater, update::Sink& sink, launcher_lib::http::Http&) {
          return update::transfers(updater, update::group_by_content(files), sink);
        },
        workers);
  }

  Measure through_lots(const std::string& base) {
    return timed(base, [&](update::Updater& updater, update::Sink& sink, launcher_lib::http::Http& bulk) {
      auto plan = update::lots::plan(index_, update::group_by_content(small_));
      return update::lots::download_planned(updater, std::move(plan), bulk, sink);
    });
  }

  template <class Step>
  Measure timed(const std::string& base, Step step, std::size_t workers = 0) {
    Install install(work_.path() / "install");
    launcher_lib::runtime::RuntimeOptions options;
    if (workers > 0) options.worker_threads = workers;
    launcher_lib::runtime::Runtime runtime(options);
    launcher_lib::http::Settings settings;
    settings.roots_pem = ca_.ca_pem();
    Measure m;
    {
      auto http = launcher_lib::http::Http::shared_client(runtime.executor(), settings);
      auto bulk = launcher_lib::http::Http::bulk(runtime.executor(), settings);
      auto updater = update::Updater::make(http, base, "https://site.invalid", install.dir);
      update::Live live(false);
      update::Sink sink(install.dir / ".avorane" / "telechargements", live, update::state::State{});
      m.base = reset_peak_memory();
      const auto start = Clock::now();
      auto done = runtime.block_on(step(updater, sink, bulk));
      m.seconds = seconds_since(start);
      m.peak = peak_memory();
      if (!done) fail("téléchargement en échec : " + done.error().text());
    }
    return m;
  }

  // GETs of every object, 48 at a time, bodies received and dropped.
  double transport_only(const std::string& base, const std::vector<distribution::ReleaseFile>& files) {
    std::vector<std::string> urls;
    for (const auto& g : update::group_by_content(files)) {
      urls.push_back(base + testkit::DistributionServer::object_target(g.blob.sha256));
    }
    return bench::transport_only(urls, ca_.ca_pem());
  }

  void compare_lots(const std::string& where, const std::string& base, bool memory) {
    double best_lots = 1e30, best_single = 1e30;
    std::uint64_t added = 0;
    for (int r = 0; r < rounds_; ++r) {
      const Measure l = through_lots(base);
      best_lots = std::min(best_lots, l.seconds);
      added = std::max(added, l.peak - std::min(l.peak, l.base));
      best_single = std::min(best_single, single(base, small_).seconds);
    }
    std::printf(
        "lots, the same %zu small contents, %s: through %zu lots %.3f s, as single objects %.3f s, "
        "ratio %.2f",
        small_.size(), where.c_str(), index_.lots.size(), best_lots, best_single, best_lots / best_single);
    if (memory) { std::printf("; at most %.0f MiB added to the resident size by a round", mib(added)); }
    std::printf("\n");
    std::fflush(stdout);
  }

  fs::path data_;
  int rounds_;
  launcher_lib::testing::TestCa ca_;
  launcher_lib::testing::TempDir work_{"avorane-bench"};
  testkit::GeneratedRelease release_;
  std::vector<distribution::ReleaseFile> small_;
  std::vector<distribution::ReleaseFile> all_;
  distribution::lots::LotIndex index_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: transfers_bench DATA [ROUNDS]\n";
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  Bench bench(argv[1], rounds);
  bench.run();
  return 0;
}
