// What the download benchmarks share: running a peer program, and the
// transport alone (every body received and dropped) as a reference figure.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/http.hpp"
#include "runtime/runtime.hpp"

extern char** environ;

namespace bench {

// Runs a program and waits for it, its standard output sent to /dev/null
// when `quiet`; false when it failed.
inline bool run_program(const std::vector<std::string>& args, bool quiet = false) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (quiet) ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {}
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// GETs of every address, `in_flight` at a time on one shared client, bodies
// received and dropped; the seconds it took. Exits the program on a failure.
inline double transport_only(const std::vector<std::string>& urls, const std::string& roots_pem, std::size_t in_flight = 48) {
  namespace asio = boost::asio;
  using Clock = std::chrono::steady_clock;
  const auto die = [](const std::string& text) {
    std::fprintf(stderr, "bench: %s\n", text.c_str());
    std::exit(1);
  };
  launcher_lib::runtime::Runtime runtime;
  launcher_lib::http::Settings settings;
  settings.roots_pem = roots_pem;
  auto http = launcher_lib::http::Http::shared_client(runtime.executor(), settings);
  const auto start = Clock::now();
  runtime.block_on([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    std::size_t next = 0;
    std::size_t running = in_flight;
    asio::steady_timer done(executor, asio::steady_timer::time_point::max());
    auto worker = [&]() -> asio::awaitable<void> {
      launcher_lib::http::Bytes chunk;
      while (next < urls.size()) {
        auto response = co_await http.send(launcher_lib::http::Request::get(urls[next++]));
        if (!response) die("requête en échec : " + response.error().fmt());
        for (;;) {
          auto more = co_await response->next_chunk(chunk);
          if (!more) die("corps en échec : " + more.error().fmt());
          if (!*more) break;
        }
      }
    };
    for (std::size_t i = 0; i < in_flight; ++i) {
      asio::co_spawn(executor, worker(), [&](std::exception_ptr) {
        if (--running == 0) done.cancel();
      });
    }
    co_await done.async_wait(asio::as_tuple(asio::use_awaitable));
  });
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace bench
