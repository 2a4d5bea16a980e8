// http_bench [--rounds N] [--objects N] [--parallel N]
//
// Fetches generated objects of 1 to 64 KiB from a local nginx (TLS 1.3,
// HTTP/2) with N requests in flight through the shared `Http` transport, and
// the same objects with curl's parallel mode, rounds alternating; prints the
// best wall time of each and their ratio.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/http.hpp"
#include "testing/nginx.hpp"
#include "testing/run.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"

// Handed to posix_spawnp in peer, so curl runs with this process's own environment.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace http = launcher_lib::http;
namespace testing = launcher_lib::testing;
using Clock = std::chrono::steady_clock;

// What one round brought back: a body counts in both fields only when its length equals the size
// written to disk.
struct Totals {
  std::size_t ok = 0;
  std::uint64_t bytes = 0;
};

// `urls` and `sizes` are matched by index and held by reference, so both must outlive the
// coroutine. The workers pull from one shared index rather than from fixed shares, so a slow
// object holds up one worker only.
asio::awaitable<Totals> fetch_all(http::Http client, const std::vector<std::string>& urls, const std::vector<std::size_t>& sizes,
                                  std::size_t parallel) {
  auto executor = co_await asio::this_coro::executor;
  Totals totals;
  std::size_t next = 0;
  std::size_t running = parallel;
  // Used as an event, not a clock: set to the farthest time point, it completes only when the last
  // worker cancels it.
  asio::steady_timer done(executor, asio::steady_timer::time_point::max());
  auto worker = [&]() -> asio::awaitable<void> {
    while (next < urls.size()) {
      // No suspension point lies between the test of `next` and this increment, so workers
      // interleaving on one thread never take the same index.
      const std::size_t i = next++;
      // 64 KiB is also the inclusive upper bound of the sizes drawn in main; the two go together.
      auto body = co_await client.get(urls[i], 64 * 1024);
      if (body && body->size() == sizes[i]) {
        ++totals.ok;
        totals.bytes += body->size();
      } else if (!body) {
        std::fprintf(stderr, "http_bench: %s: %s\n", urls[i].c_str(), body.error().fmt().c_str());
      }
    }
  };
  for (std::size_t i = 0; i < parallel; ++i)
    asio::co_spawn(executor, worker(), [&](std::exception_ptr) {
      // Also reached when a worker ends by an exception, which is dropped here; its objects then
      // show up as a shortfall in `ok`. With 48 workers, the 48th completion cancels the timer.
      if (--running == 0) done.cancel();
    });
  // The workers refer to this frame's locals, so the frame must stay until they are done. as_tuple
  // hands back the cancellation as a value; without it the wait would throw.
  co_await done.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return totals;
}

// Each call builds a new io_context and client, so connection set-up is timed, as it is for a
// freshly started curl.
double ours(const testing::TestCa& ca, const std::vector<std::string>& urls, const std::vector<std::size_t>& sizes,
            std::size_t parallel) {
  asio::io_context io;
  const auto start = Clock::now();
  Totals totals;
  {
    http::Settings settings;
    settings.roots_pem = ca.ca_pem();
    http::Http client = http::Http::shared_client(io.get_executor(), settings);
    totals = testing::run_task(io, fetch_all(client, urls, sizes, parallel));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // A round that fetched less would look faster than it was, so it ends the program instead of
  // entering the figures.
  if (totals.ok != urls.size()) {
    std::fprintf(stderr, "http_bench: only %zu of %zu objects fetched\n", totals.ok, urls.size());
    std::exit(1);
  }
  return seconds;
}

// The time covers the whole life of the process, start and exit included.
double peer(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow from `args`, which outlives the spawn; the list must end with a null
  // pointer.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("http_bench: curl");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "http_bench: curl failed (status %d)\n", status);
    std::exit(1);
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t rounds = 3, objects = 5000, parallel = 48;
  // Arguments are read in pairs: `--rounds 5 --objects` sets rounds to 5 and leaves objects at
  // 5000.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const std::size_t value = std::strtoul(argv[i + 1], nullptr, 10);
    if (flag == "--rounds")
      rounds = value;
    else if (flag == "--objects")
      objects = value;
    else if (flag == "--parallel")
      parallel = value;
  }
  try {
    // Destruction runs in reverse order, so nginx goes before the folder it serves.
    testing::TestCa ca;
    testing::TempDir root("avorane-bench-www");
    testing::TempDir work("avorane-bench");
    // The fixed seed gives every run of the same build the same objects.
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::size_t> size_of(1024, 64 * 1024);
    std::vector<std::size_t> sizes;
    std::string bytes;
    for (std::size_t i = 0; i < objects; ++i) {
      sizes.push_back(size_of(random));
      bytes.resize(sizes.back());
      for (char& c : bytes) c = static_cast<char>(random());
      testing::write_file(root / std::to_string(i), bytes);
    }

    testing::NginxOptions options;
    options.root = root.path();
    // nginx closes a connection after this many requests; a million keeps the default 5000 objects
    // clear of that.
    options.keepalive_requests = 1'000'000;
    options.extra = "    open_file_cache max=20000;\n";
    testing::Nginx nginx(ca, options);

    std::vector<std::string> urls;
    std::string config;
    for (std::size_t i = 0; i < objects; ++i) {
      std::string path = "/";
      path += std::to_string(i);
      urls.push_back(nginx.url(path));
      // curl pairs each url with an output, hence one output line per object.
      config += "url = \"" + urls.back() + "\"\noutput = \"/dev/null\"\n";
    }
    const auto config_file = work / "urls.cfg";
    testing::write_file(config_file, config);
    const std::vector<std::string> curl = {"curl",
                                           "--silent",
                                           "--show-error",
                                           "--no-progress-meter",
                                           "--fail",
                                           "--parallel",
                                           "--parallel-max",
                                           std::to_string(parallel),
                                           "--http2",
                                           "--cacert",
                                           ca.ca_file().string(),
                                           "--config",
                                           config_file.string()};

    // One untimed round each: files into the page cache, nginx's caches warm.
    ours(ca, urls, sizes, parallel);
    peer(curl);
    // Larger than any real time, so the first round replaces both.
    double best_ours = 1e30, best_peer = 1e30;
    for (std::size_t r = 0; r < rounds; ++r) {
      best_ours = std::min(best_ours, ours(ca, urls, sizes, parallel));
      best_peer = std::min(best_peer, peer(curl));
    }
    // For example, 0.9 s against 1.2 s prints 0.75: below 1, the shared client is faster.
    std::printf("http %zu objects: ours %.3f s, curl %.3f s, ratio %.2f (target <= 1.0)\n", objects, best_ours, best_peer,
                best_ours / best_peer);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
