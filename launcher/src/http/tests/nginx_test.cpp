// The transport against Debian's nginx: what only a real HTTP/2 server shows.
#include <future>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "http/http.hpp"
#include "testing/nginx.hpp"
#include "testing/run.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"

namespace launcher_lib::http {
namespace {

namespace asio = boost::asio;
using testing::Nginx;
using testing::NginxOptions;
using testing::run_task;

// The bytes depend only on size and seed. The i / 97 term shifts the sequence every 97 bytes, so
// it does not simply repeat every 256 and a block put at the wrong offset shows. With seed 1, byte
// 0 is 17 and byte 97 is (3007 + 17 + 1) & 0xff = 209.
std::string pattern(std::size_t size, std::size_t seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 17 + i / 97) & 0xff);
  return bytes;
}

// "f<i>". (Built by appending: g++ 12 at -O3 warns wrongly on "f" + to_string.)
std::string name(std::size_t i) {
  std::string text = "f";
  text += std::to_string(i);
  return text;
}

struct Fetched {
  Result<Bytes> body;
  Version version = Version::Unknown;
};

// GETs every address, `parallel` at a time, on the caller's executor (which
// must be a strand or a single thread).
asio::awaitable<std::vector<Fetched>> fetch_all(Http http, std::vector<std::string> urls, std::size_t parallel,
                                                std::uint64_t limit) {
  auto executor = co_await asio::this_coro::executor;
  // Sized up front, so a worker writes straight to the index it took and the results keep the
  // order of the urls, whatever order the replies come in.
  std::vector<Fetched> results(urls.size());
  std::size_t next = 0;
  std::size_t running = parallel;
  // Does not expire in practice: it is a signal that the last worker cancels. With `parallel` at 0
  // nobody would, and the wait below would not end.
  asio::steady_timer done(executor, asio::steady_timer::time_point::max());
  // Captures by reference, which holds because this frame stays suspended below until the workers
  // have ended.
  auto worker = [&]() -> asio::awaitable<void> {
    while (next < urls.size()) {
      // No suspension lies between the test of next and this increment, so on one strand two
      // workers can't take the same index.
      const std::size_t i = next++;
      auto response = co_await http.send(Request::get(urls[i]));
      if (!response) {
        results[i].body = std::unexpected(response.error());
        continue;
      }
      results[i].version = response->version();
      results[i].body = co_await read_body(std::move(*response), limit);
    }
  };
  for (std::size_t i = 0; i < parallel; ++i)
    asio::co_spawn(executor, worker(), [&](std::exception_ptr) {
      if (--running == 0) done.cancel();
    });
  // as_tuple turns the cancellation into a returned error code; plain use_awaitable would throw
  // it.
  co_await done.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return results;
}

class NginxTest : public ::testing::Test {
protected:
  // Files "f<i>" of sizes from 1 to 64 KiB, and a "big" one.
  void make_files(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      // File 0 has 1 byte, file 1 has 7920, and file 9 wraps to 71271 - 65536 + 1 = 5736. The
      // largest possible size, 65536, still fits the 64 KiB limit the tests read with.
      contents_.push_back(pattern(1 + (i * 7919) % (64 * 1024), i));
      testing::write_file(root_ / name(i), contents_.back());
    }
    big_ = pattern(4 * 1024 * 1024 + 3, 99);
    testing::write_file(root_ / "big", big_);
  }

  // Addresses wrap around the files: with 8 files, address 9 is /f1, and check() uses the same
  // modulo. make_files() must have run with a count above zero, or this divides by zero.
  std::vector<std::string> urls(const Nginx& nginx, std::size_t count) const {
    std::vector<std::string> list;
    for (std::size_t i = 0; i < count; ++i) {
      std::string path = "/";
      path += name(i % contents_.size());
      list.push_back(nginx.url(path));
    }
    return list;
  }

  Settings settings() const {
    Settings s;
    s.roots_pem = ca_.ca_pem();
    return s;
  }

  NginxOptions options() const { return NginxOptions{root_.path(), false, std::nullopt, {}}; }

  // A failed ASSERT leaves only this helper, so the calling test goes on. Bodies are compared
  // inside EXPECT_TRUE, so a mismatch does not print up to 64 KiB of bytes.
  void check(const std::vector<Fetched>& results, Version version) {
    for (std::size_t i = 0; i < results.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(results[i].body) << results[i].body.error();
      EXPECT_TRUE(*results[i].body == contents_[i % contents_.size()]);
      EXPECT_EQ(results[i].version, version);
    }
  }

  testing::TestCa ca_;
  testing::TempDir root_{"avorane-www"};
  std::vector<std::string> contents_;
  std::string big_;
};

TEST_F(NginxTest, SharedClientMultiplexesOneHttp2Connection) {
  make_files(48);
  Nginx nginx(ca_, options());
  // Several threads drive the client and the callers.
  asio::thread_pool pool(4);
  std::vector<Fetched> results;
  std::uint64_t opened = 0;
  {
    Http http = Http::shared_client(pool.get_executor(), settings());
    ASSERT_FALSE(http.setup_error());
    // The pool has four threads, so fetch_all, whose counters have no lock, gets a strand. get()
    // blocks the test's own thread, not one of the pool's.
    results = asio::co_spawn(asio::make_strand(pool), fetch_all(http, urls(nginx, 48), 48, 64 * 1024), asio::use_future).get();
    opened = http.connections_opened();
  }
  pool.join();
  check(results, Version::Http2);
  EXPECT_EQ(opened, 1u);
  const auto log = nginx.wait_for_log(48);
  ASSERT_EQ(log.size(), 48u);
  std::set<std::string> connections;
  for (const auto& line : log) {
    connections.insert(line.connection);
    EXPECT_EQ(line.protocol, "HTTP/2.0");
    EXPECT_EQ(line.tls, "TLSv1.3");
    EXPECT_EQ(line.status, 200u);
  }
  EXPECT_EQ(connections.size(), 1u);
}

TEST_F(NginxTest, BulkClientSpeaksHttp11) {
  make_files(8);
  Nginx nginx(ca_, options());
  asio::io_context io;
  Http bulk = Http::bulk(io.get_executor(), settings());
  auto results = run_task(io, fetch_all(bulk, urls(nginx, 16), 4, 64 * 1024));
  check(results, Version::Http11);
  const auto log = nginx.wait_for_log(16);
  ASSERT_EQ(log.size(), 16u);
  std::set<std::string> connections;
  for (const auto& line : log) {
    connections.insert(line.connection);
    EXPECT_EQ(line.protocol, "HTTP/1.1");
    EXPECT_EQ(line.tls, "TLSv1.3");
  }
  // Connections are kept alive and reused, up to four at a time.
  EXPECT_LE(connections.size(), 4u);
  // The client's counter must match the distinct connections in the server's log; one opened
  // without carrying a request would show here.
  EXPECT_EQ(bulk.connections_opened(), connections.size());
}

// Both transports must fail against TLS 1.2 before a request is served, which the empty access log
// confirms.
TEST_F(NginxTest, ServerOfferingOnlyTls12IsUnreachable) {
  make_files(1);
  NginxOptions tls12 = options();
  tls12.tls12_only = true;
  Nginx nginx(ca_, tls12);
  asio::io_context io;
  for (Http http : {Http::shared_client(io.get_executor(), settings()), Http::bulk(io.get_executor(), settings())}) {
    auto result = run_task(io, http.get(nginx.url("/f0"), 64 * 1024));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), LauncherError::unreachable());
  }
  EXPECT_TRUE(nginx.access_log().empty());
}

TEST_F(NginxTest, ByteRangesOnBothTransports) {
  make_files(1);
  Nginx nginx(ca_, options());
  asio::io_context io;
  struct Case {
    const char* range;
    std::size_t first;
    std::size_t length;
  };
  // Both ends of a range are inclusive, so 100-199 is 100 bytes and 0-0 is one. The open range
  // runs to the end of big_: 4194307 - 4000000 = 194307 bytes.
  const Case cases[] = {
      {"bytes=100-199", 100, 100},
      {"bytes=4000000-", 4'000'000, big_.size() - 4'000'000},
      {"bytes=0-0", 0, 1},
  };
  for (Http http : {Http::shared_client(io.get_executor(), settings()), Http::bulk(io.get_executor(), settings())}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.range);
      // State comes in as by-value parameters, which the coroutine frame keeps; captures would
      // live in the temporary lambda object instead.
      auto result = run_task(
          io, [](Http h, std::string url, std::string range) -> asio::awaitable<Result<std::pair<std::uint16_t, Bytes>>> {
            auto response = co_await h.send(Request::get(url).header("Range", range));
            if (!response) co_return std::unexpected(response.error());
            const auto status = response->status();
            // The limit exceeds the whole file, so a reply that ignored the range would fail on
            // the status check, not as a read error.
            auto body = co_await read_body(std::move(*response), 8 * 1024 * 1024);
            if (!body) co_return std::unexpected(body.error());
            co_return std::pair{status, std::move(*body)};
          }(http, nginx.url("/big"), c.range));
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->first, 206);
      EXPECT_TRUE(result->second == big_.substr(c.first, c.length));
    }
  }
}

TEST_F(NginxTest, GoawayAfterKeepaliveRequestsDoesNotFailTransfers) {
  // nginx's default: 1,000 requests on a connection, then GOAWAY. Requests
  // sent on it beyond that are refused and go again on a new connection.
  make_files(50);
  Nginx nginx(ca_, options());
  asio::io_context io;
  Http http = Http::shared_client(io.get_executor(), settings());
  // At 1,000 requests a connection, 2,300 need at least three: 1000 + 1000 + 300. Each of the 50
  // files is fetched 46 times.
  const std::size_t count = 2'300;
  auto results = run_task(io, fetch_all(http, urls(nginx, count), 48, 64 * 1024));
  check(results, Version::Http2);
  EXPECT_GE(http.connections_opened(), 3u);
  const auto log = nginx.wait_for_log(count);
  std::set<std::string> connections;
  std::size_t ok = 0;
  for (const auto& line : log) {
    connections.insert(line.connection);
    if (line.status == 200) ++ok;
  }
  // Exactly one success per address: a request that was sent again must not have been served
  // twice.
  EXPECT_EQ(ok, count);
  EXPECT_GE(connections.size(), 3u);
}

TEST_F(NginxTest, PausedAndDroppedStreamsLeaveTheConnectionWorking) {
  make_files(10);
  Nginx nginx(ca_, options());
  asio::io_context io;
  Settings small = settings();
  // A transfer pauses once 16 KiB wait unread. With pieces of at most 64 KiB it holds under 80
  // KiB, so the 4 MiB body can't be buffered whole and its stream has to stall.
  small.stream_buffer = 16 * 1024;
  Http http = Http::shared_client(io.get_executor(), small);
  auto result = run_task(io,
                         [](Http h, std::string big_url, std::vector<std::string> small_urls,
                            std::size_t big_size) -> asio::awaitable<Result<std::size_t>> {
                           // A big body read slowly: its stream is paused while the consumer lags...
                           auto big = co_await h.send(Request::get(big_url));
                           if (!big) co_return std::unexpected(big.error());
                           Bytes chunk;
                           std::size_t received = 0;
                           auto first = co_await big->next_chunk(chunk);
                           if (!first) co_return std::unexpected(first.error());
                           received += chunk.size();
                           // ...while other requests go on over the same connection.
                           for (const auto& url : small_urls) {
                             auto body = co_await h.get(url, 64 * 1024);
                             if (!body) co_return std::unexpected(body.error());
                           }
                           // Streams dropped early are reset; the connection stays.
                           for (int i = 0; i < 5; ++i) {
                             // `dropped` goes out of scope on each pass with its body unfinished,
                             // which resets that stream. chunk is overwritten, but the first piece
                             // of `big` has already been counted.
                             auto dropped = co_await h.send(Request::get(big_url));
                             if (!dropped) co_return std::unexpected(dropped.error());
                             auto some = co_await dropped->next_chunk(chunk);
                             if (!some) co_return std::unexpected(some.error());
                           }
                           for (;;) {
                             auto more = co_await big->next_chunk(chunk);
                             if (!more) co_return std::unexpected(more.error());
                             if (!*more) break;
                             received += chunk.size();
                           }
                           // GoogleTest's ASSERT macros use a plain return, which a coroutine
                           // can't contain, so a wrong length is reported as an error and asserted
                           // outside.
                           if (received != big_size) co_return std::unexpected(LauncherError::bad_reply());
                           co_return received;
                         }(http, nginx.url("/big"), urls(nginx, 10), big_.size()));
  ASSERT_TRUE(result) << result.error();
  // The paused stream, the ten small requests and the five dropped ones all shared it; had a reset
  // closed the connection, the count would be higher.
  EXPECT_EQ(http.connections_opened(), 1u);
}

}  // namespace
}  // namespace launcher_lib::http
