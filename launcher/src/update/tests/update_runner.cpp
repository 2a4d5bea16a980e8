// A test program that runs one update of an installation folder against a
// distribution server, for the interrupted-run tests: it can kill itself
// with SIGKILL at a chosen point of its own progress, as a crash or a power
// cut would stop the launcher.
//
//   update_runner --base URL --dir FOLDER [--ca PEM_FILE] [--full]
//                 [--interval-us N]          report every N µs (default 250 ms)
//                 [--kill-downloaded BYTES]  SIGKILL at the first report in
//                                            "downloading" with done >= BYTES,
//                                            or at the first in "installing"
//                 [--kill-installing K]      SIGKILL at the K-th report in
//                                            "installing" (from 1)
//                 [--kill-opened K]          SIGKILL as the K-th file is opened
//                                            for writing (from 1), whatever
//                                            the machine's speed
//
// Exit status: 0 when the run ends "ready", 2 when it fails (the message on
// standard error), 3 for another outcome, 4 when a transfer or an HTTP client
// outlives the runtime, 64 for a bad command line.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.hpp"
#include "runtime/runtime.hpp"
#include "update/disk.hpp"
#include "update/live.hpp"
#include "update/progress.hpp"
#include "update/run/run.hpp"
#include "update/run/worker.hpp"
#include "update/updater.hpp"

namespace {

namespace update = launcher_lib::update;
using launcher_lib::runtime::Task;

struct Arguments {
  std::string base;
  std::filesystem::path dir;
  std::optional<std::filesystem::path> ca;
  bool full = false;
  std::chrono::microseconds interval = update::kReportInterval;
  std::optional<std::uint64_t> kill_downloaded;
  std::optional<std::uint64_t> kill_installing;
  std::optional<std::uint64_t> kill_opened;
};

std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--full") {
      args.full = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    if (flag == "--base") {
      args.base = value;
    } else if (flag == "--dir") {
      args.dir = value;
    } else if (flag == "--ca") {
      args.ca = value;
    } else if (flag == "--interval-us") {
      const auto n = number(value);
      if (!n) return std::nullopt;
      args.interval = std::chrono::microseconds(*n);
    } else if (flag == "--kill-downloaded") {
      if (!(args.kill_downloaded = number(value))) return std::nullopt;
    } else if (flag == "--kill-installing") {
      if (!(args.kill_installing = number(value))) return std::nullopt;
    } else if (flag == "--kill-opened") {
      if (!(args.kill_opened = number(value))) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (args.base.empty() || args.dir.empty()) return std::nullopt;
  return args;
}

// Kills the process at the chosen report.
class KillingReport : public update::Report {
public:
  explicit KillingReport(const Arguments& args) : args_(args) {}

  void report(const update::Progress& progress) override {
    using update::Phase;
    if (progress.phase == Phase::Installing) ++installing_;
    const bool downloaded =
        args_.kill_downloaded && ((progress.phase == Phase::Downloading && progress.done >= *args_.kill_downloaded) ||
                                  progress.phase == Phase::Installing);
    const bool installing = args_.kill_installing && installing_ >= *args_.kill_installing;
    if (downloaded || installing) ::kill(::getpid(), SIGKILL);
    last = progress;
  }

  update::Progress last;

private:
  const Arguments& args_;
  std::uint64_t installing_ = 0;
};

// One run; the runtime and the transports are gone when it returns.
int run(const std::optional<Arguments>& args) {
  launcher_lib::http::Settings settings;
  if (args->ca) {
    std::ifstream in(*args->ca, std::ios::binary);
    settings.roots_pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  launcher_lib::runtime::Runtime runtime(launcher_lib::runtime::RuntimeOptions{2, 4});
  const auto http = launcher_lib::http::Http::shared_client(runtime.executor(), settings);
  const update::Updater updater = update::Updater::make(http, args->base, "http://site.invalid", args->dir);
  update::WorkOptions options;
  options.bulk_settings = settings;

  std::atomic<std::uint64_t> opened{0};
  if (args->kill_opened) {
    update::disk::set_write_hook([&](const std::filesystem::path&) {
      if (opened.fetch_add(1) + 1 >= *args->kill_opened) ::kill(::getpid(), SIGKILL);
    });
  }
  KillingReport report(*args);
  update::Live live(false);
  auto result = runtime.block_on([&]() -> Task<std::optional<update::WorkResult>> {
    auto run = update::run_with(
        report, live, [&](update::Live& l) { return update::work(updater, l, args->full, options); }, args->interval);
    co_return co_await std::move(run);
  });

  if (!*result) {
    std::cerr << "échec : " << result->error().text() << "\n";
    return 2;
  }
  std::cout << update::to_json(report.last) << "\n";
  return (*result)->is<update::Outcome::Updated>() ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = parse(argc, argv);
  if (!args) {
    std::cerr << "usage: update_runner --base URL --dir FOLDER [--ca PEM] [--full] [--interval-us N]"
                 " [--kill-downloaded BYTES] [--kill-installing K] [--kill-opened K]\n";
    return 64;
  }
  const int status = run(args);
  // Whatever the run's end, nothing of the transports is left once the
  // runtime has been destroyed.
  const auto held = launcher_lib::http::Http::held();
  if (held.transfers != 0 || held.clients != 0) {
    std::cerr << "encore tenus : " << held.transfers << " transferts, " << held.clients << " clients\n";
    return 4;
  }
  return status;
}
