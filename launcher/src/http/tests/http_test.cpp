// The transport against the in-process test server (HTTP/1.1, plain or TLS).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/http.hpp"
#include "testing/run.hpp"
#include "testing/test_ca.hpp"
#include "testing/test_server.hpp"

namespace launcher_lib::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::Exchange;
using testing::Reply;
using testing::run_task;
using testing::TestServer;
namespace handlers = testing::handlers;

// Makes a repeatable body that gives away lost, doubled or shifted bytes. The step of 7 goes
// through the whole alphabet in 26 bytes ("ahov..."), and i / 251 moves the sequence on by one
// letter every 251 bytes: byte 251 is 'q', where 7 * i alone would give 'p'. A shorter pattern is
// a prefix of a longer one, since a byte depends on its index and not on the size.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

// A reply in chunked transfer coding, in pieces of `piece` bytes.
testing::Handler chunked(std::string body, std::size_t piece) {
  // The body is moved into the closure because the handler runs later, when a request comes in,
  // and may run more than once.
  return [body = std::move(body), piece](Exchange& exchange) -> asio::awaitable<void> {
    const std::vector<std::pair<std::string, std::string>> headers = {{"Transfer-Encoding", "chunked"}};
    // The /early route passes the length of its body here, 4 for "real"; this passes -1, as the
    // chunks themselves tell where the body ends.
    std::string bytes = testing::head_text(200, headers, -1);
    // The last piece may be shorter: 65,537 bytes in pieces of 1000 give 65 full chunks with the
    // size line "3e8" and one of 537 bytes with "219". An empty body skips the loop, because a
    // chunk of size zero would end the transfer.
    for (std::size_t at = 0; at < body.size(); at += piece) {
      const std::string part = body.substr(at, piece);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", part.size());
      bytes += size + part + "\r\n";
    }
    // The chunk of size zero marks the end of the body; without it the client would go on waiting
    // for more.
    bytes += "0\r\n\r\n";
    co_await exchange.write(bytes);
  };
}

// Gives each test its own certificate authority, event loop and plain HTTP server. The loop
// advances when a test calls run, and once more in TearDown; between those calls the client's work
// on it stands still.
class HttpTest : public ::testing::Test {
protected:
  // Fills in the test CA only when the settings name no roots, so a test can bring its own. A test
  // that wants the built-in list has to call Http::shared_client itself.
  Http client(Settings settings = {}) {
    if (settings.roots_pem.empty()) settings.roots_pem = ca_.ca_pem();
    return Http::shared_client(io_.get_executor(), std::move(settings));
  }

  // Test bodies are plain functions and cannot co_await, so their coroutines are driven from here,
  // on the same io_ whose executor client() hands to the transport.
  template <class T>
  T run(asio::awaitable<T> task) {
    return run_task(io_, std::move(task));
  }

  Result<Bytes> get(const Http& http, const std::string& url, std::uint64_t limit) { return run(http.get(url, limit)); }

  // send, then read_body: the status and the body.
  Result<std::pair<std::uint16_t, Bytes>> fetch(const Http& http, Request request, std::uint64_t limit,
                                                std::optional<Bytes> body = std::nullopt) {
    // The lambda captures nothing and takes its values as parameters: parameters are moved into
    // the coroutine frame, while captures would stay in the closure object and be lost if it went
    // before the coroutine ended.
    return run([](Http h, Request r, std::uint64_t l,
                  std::optional<Bytes> b) -> asio::awaitable<Result<std::pair<std::uint16_t, Bytes>>> {
      auto response = co_await h.send(std::move(r), std::move(b));
      if (!response) co_return std::unexpected(response.error());
      // Read before the response is moved into read_body, after which it must not be asked for
      // anything.
      const auto status = response->status();
      auto bytes = co_await read_body(std::move(*response), l);
      if (!bytes) co_return std::unexpected(bytes.error());
      co_return std::pair{status, std::move(*bytes)};
    }(http, std::move(request), limit, std::move(body)));
  }

  // Runs after the test body has returned, so the clients and responses that were local to it are
  // already destroyed.
  void TearDown() override {
    // Lets the transfers dropped at the end of a test go from curl.
    io_.restart();
    // A loop that ran out of work stays stopped until restart, and poll would then return without
    // running a handler. poll runs what is ready and does not wait, so an unfinished transfer
    // cannot hold up the end of the test.
    io_.poll();
  }

  // Members are destroyed in reverse order: the server first, then the loop, then the CA.
  testing::TestCa ca_;
  asio::io_context io_;
  TestServer server_;
};

// Pins the edge of the limit: a body of exactly `limit` bytes passes and one byte more is a bad
// reply, even with a limit of 0.
TEST_F(HttpTest, BodyLimitIsInclusive) {
  struct Case {
    const char* name;
    std::size_t size;
    std::uint64_t limit;
    // A plain reply can announce its length in the head, while a chunked one shows its size only
    // as the pieces arrive, so the limit has to hold in both forms.
    bool chunked;
    bool accepted;
  };
  const Case cases[] = {
      {"exactly the limit", 65'536, 65'536, false, true},
      {"one byte over", 65'537, 65'536, false, false},
      {"exactly the limit, chunked", 65'536, 65'536, true, true},
      {"one byte over, chunked", 65'537, 65'536, true, false},
      {"far over, chunked", 1'000'000, 65'536, true, false},
      {"empty body, limit 0", 0, 0, false, true},
      {"one byte, limit 0", 1, 0, false, false},
  };
  // One client serves all the cases, so those after a refused body also show that the refusal did
  // not spoil it.
  Http http = client();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A path of its own for each case, /limit0 to /limit6, keeps a case from being answered by the
    // route of another.
    const std::string path = "/limit" + std::to_string(n++);
    const std::string body = pattern(c.size);
    server_.route(path, c.chunked ? chunked(body, 1000) : handlers::reply(200, body));
    auto result = get(http, server_.url(path), c.limit);
    if (c.accepted) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, body);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), LauncherError::bad_reply());
    }
  }
}

// For get, success means exactly 200: 201 and 204 are refusals like 404. The user sees the code
// with its standard phrase, or with a placeholder when the code has none, as for 299.
TEST_F(HttpTest, GetRefusesEveryStatusButOkWithItsPhrase) {
  Http http = client();
  struct Case {
    unsigned status;
    const char* text;
  };
  const Case cases[] = {
      {404, "Le site a refusé la demande (404 Not Found)."},
      {204, "Le site a refusé la demande (204 No Content)."},
      {201, "Le site a refusé la demande (201 Created)."},
      {503, "Le site a refusé la demande (503 Service Unavailable)."},
      {299, "Le site a refusé la demande (299 <unknown status code>)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string path = "/status" + std::to_string(c.status);
    // HTTP allows no body on a 204, so that case sends an empty one.
    server_.route(path, handlers::reply(c.status, c.status == 204 ? "" : "refused"));
    auto result = get(http, server_.url(path), 1024);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), LauncherError::refused(c.text));
    EXPECT_EQ(result.error().fmt(), c.text);
  }
}

// get reads the body of a refused reply under the same limit, and a failure there wins over the
// status: 2000 bytes against a limit of 1000 give bad_reply, not the 404 text.
TEST_F(HttpTest, RefusalWithOversizedBodyGivesTheBodyError) {
  Http http = client();
  server_.route("/big404", handlers::reply(404, pattern(2000)));
  auto result = get(http, server_.url("/big404"), 1000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LauncherError::bad_reply());
}

TEST_F(HttpTest, PlainHttpAndTlsBothWork) {
  // This second server takes a pointer to ca_, so the CA must outlive it; as a local it goes
  // before the fixture's members.
  testing::TestServer tls_server(TestServer::Options{&ca_});
  Http http = client();
  server_.route("/plain", handlers::reply(200, "plain text"));
  tls_server.route("/secure", handlers::reply(200, "over TLS"));
  EXPECT_EQ(get(http, server_.url("/plain"), 100).value(), "plain text");
  EXPECT_EQ(get(http, tls_server.url("/secure"), 100).value(), "over TLS");

  // Without the test CA among its roots the same server is not trusted.
  Http public_only = Http::shared_client(io_.get_executor());
  // Rules out a set-up failure, so the error that follows comes from the connection itself.
  ASSERT_FALSE(public_only.setup_error());
  auto untrusted = get(public_only, tls_server.url("/secure"), 100);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error(), LauncherError::unreachable());
  // Still the one request of the trusting client: the other connection failed in the TLS
  // handshake, before any request was sent.
  EXPECT_EQ(tls_server.request_count(), 1u);
}

TEST_F(HttpTest, UnreachableWhenNothingListens) {
  std::uint16_t port = 0;
  {
    // Port 0 lets the system pick a free port. The acceptor closes at the end of the block, which
    // leaves a port number that was valid a moment ago and has no listener now.
    asio::ip::tcp::acceptor probe(io_, {asio::ip::make_address("127.0.0.1"), 0});
    port = probe.local_endpoint().port();
  }
  Http http = client();
  auto result = get(http, "http://127.0.0.1:" + std::to_string(port) + "/", 100);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LauncherError::unreachable());
}

TEST_F(HttpTest, UnreachableWhenNoHeadComesInTime) {
  Settings settings;
  // Far below the 10 seconds that /late takes, so the deadline is what ends both requests.
  settings.head_deadline = 200ms;
  Http http = client(settings);
  server_.route("/silent", handlers::no_reply());
  server_.route("/late", handlers::slow_head(10s, Reply{200, {}, "late"}));
  for (const char* path : {"/silent", "/late"}) {
    SCOPED_TRACE(path);
    auto result = get(http, server_.url(path), 100);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), LauncherError::unreachable());
  }
  // The client is still usable afterwards.
  server_.route("/ok", handlers::reply(200, "ok"));
  EXPECT_EQ(get(http, server_.url("/ok"), 100).value(), "ok");
}

// A connection lost before the head counts as unreachable; the same loss during the body is a bad
// reply, as ConnectionFailingDuringTheBodyIsBadReply shows.
TEST_F(HttpTest, ResetBeforeTheHeadIsUnreachable) {
  Http http = client();
  server_.route("/reset", handlers::reset());
  auto result = get(http, server_.url("/reset"), 100);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LauncherError::unreachable());
}

TEST_F(HttpTest, SlowBodyIsUnreachableAfterTheBodyDeadline) {
  Settings settings;
  settings.body_deadline = 200ms;
  Http http = client(settings);
  // The server sends 100 of the 10,000 bytes and then goes quiet with the connection open. The
  // size limit passed to get is far higher, so only body_deadline can end the read.
  server_.route("/stall", handlers::stall_body(Reply{200, {}, pattern(10'000)}, 100));
  // The head comes at once: send succeeds, the body read runs out of time.
  auto via_get = get(http, server_.url("/stall"), 1'000'000);
  ASSERT_FALSE(via_get);
  EXPECT_EQ(via_get.error(), LauncherError::unreachable());
  // A refusal with a stalled body gives the body's error too.
  server_.route("/stall404", handlers::stall_body(Reply{404, {}, pattern(10'000)}, 100));
  auto refused = get(http, server_.url("/stall404"), 1'000'000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), LauncherError::unreachable());
}

// Here the connection ends before the announced length is reached, which is a bad reply. A body
// that merely stalls is unreachable instead, so the two faults must stay distinct.
TEST_F(HttpTest, ConnectionFailingDuringTheBodyIsBadReply) {
  Http http = client();
  const Reply big{200, {}, pattern(100'000)};
  server_.route("/cut", handlers::cut_body(big, 50'000));
  server_.route("/reset", handlers::reset_after(big, 50'000));
  // 1000 bytes of body against a length of 5000: the reply stops short although the server sent
  // all it had.
  server_.route("/long", handlers::wrong_length(Reply{200, {}, pattern(1000)}, 5000));
  for (const char* path : {"/cut", "/reset", "/long"}) {
    SCOPED_TRACE(path);
    auto result = get(http, server_.url(path), 1'000'000);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), LauncherError::bad_reply());
  }
}

// Requests that cannot be put on the wire must fail before a connection is opened, with the same
// error as a malformed reply.
TEST_F(HttpTest, UnpreparableRequestsAreBadReplyAndSendNothing) {
  Http http = client();
  server_.route("/x", handlers::reply(200, "x"));
  const std::string port = std::to_string(server_.port());
  std::vector<std::string> addresses = {
      "http://127.0.0.1 :" + port + "/x",  // a space in the host
      "http://127.0. 0.1:" + port + "/x",
      "http://exa mple.com/x",
      "127.0.0.1:" + port + "/x",        // no scheme
      "ftp://127.0.0.1:" + port + "/x",  // not HTTP
      "http://127.0.0.1:99999/x",        // no such port
      "",
  };
  // Characters no URI holds, raw or as a broken escape, anywhere.
  for (const char* bad : {"\"", "<", ">", "\\", "^", "{", "}", "|", "`", "%zz", "%4", "é", "\x7f", "\t"}) {
    // Each bad piece is tried in the path and in the query, for example "/x<" and "/x?q=<", since
    // the two could be checked by different rules.
    addresses.push_back(server_.url("/x") + bad);
    addresses.push_back(server_.url("/x?q=") + bad);
  }
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    auto result = get(http, address, 100);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), LauncherError::bad_reply());
  }
  // The builder calls do not fail on the spot; the fault is kept in the request and shows in
  // prepared() and when it is sent. A line break in a value would start a new header line, and the
  // same goes for a bearer token. The value with a NUL needs its explicit length of 3, as a C
  // string would end after the "a".
  const std::vector<Request> requests = {
      Request::get(server_.url("/x")).header("x-test", "a\r\nb"),
      Request::get(server_.url("/x")).header("x-test", "a\nb"),
      Request::get(server_.url("/x")).header("x-test", std::string_view("a\0b", 3)),
      Request::get(server_.url("/x")).header("bad name", "v"),
      Request::get(server_.url("/x")).header("", "v"),
      Request("GE T", server_.url("/x")),
      Request::post(server_.url("/x")).bearer("tok\r\nen"),
  };
  for (const Request& request : requests) {
    SCOPED_TRACE(request.url());
    EXPECT_FALSE(request.prepared());
    auto result = fetch(http, request, 100);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), LauncherError::bad_reply());
  }
  // Every request in this test is meant to fail, so the counts must be exactly zero; zero
  // connections also shows that nothing was opened and then given up.
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(server_.connections(), 0u);
}

TEST_F(HttpTest, SetUpFailureIsKeptAndGivenByEveryRequest) {
  server_.route("/x", handlers::reply(200, "x"));
  // One text has no PEM block at all, the other has a block that does not hold a certificate.
  // check_tls counts no certificate in either and returns an error text.
  for (const char* roots : {"not a certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
    SCOPED_TRACE(roots);
    Settings settings;
    settings.roots_pem = roots;
    Http http = Http::shared_client(io_.get_executor(), settings);
    // Construction does not throw: the client exists and carries its error, which callers can read
    // here or meet at their first request.
    ASSERT_TRUE(http.setup_error());
    const LauncherError error = *http.setup_error();
    EXPECT_EQ(error.variant(), LauncherError::Variant::Settings);
    EXPECT_FALSE(error.payload().empty());
    EXPECT_TRUE(error.fmt().starts_with("Réglages du lanceur invalides : "));

    // A copy must carry the same error as the client it was made from.
    Http copy = http;
    auto via_get = get(copy, server_.url("/x"), 100);
    ASSERT_FALSE(via_get);
    EXPECT_EQ(via_get.error(), error);
    // Covers the other factory and the send path; equal errors mean that the text does not depend
    // on which of them was used.
    auto via_send = fetch(Http::bulk(io_.get_executor(), settings), Request::get(server_.url("/x")), 100);
    ASSERT_FALSE(via_send);
    EXPECT_EQ(via_send.error(), error);
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(HttpTest, BuiltInRootsAreTheBuildMachinesPublicList) {
  const std::string_view roots = public_roots();
  EXPECT_TRUE(roots.starts_with("-----BEGIN CERTIFICATE-----"));
  // A size that a single certificate does not reach, so a list cut down to a few entries would
  // fail here.
  EXPECT_GT(roots.size(), 100'000u);
  EXPECT_FALSE(Http::shared_client(io_.get_executor()).setup_error());
  EXPECT_FALSE(Http::bulk(io_.get_executor()).setup_error());
}

// Checks what reaches the server, not what was asked for: the caller's headers arrive, except that
// a User-Agent of its own gives way to the launcher's.
TEST_F(HttpTest, RequestCarriesOurUserAgentMethodHeadersAndBody) {
  Http http = client();
  server_.route("/api/deconnexion", handlers::reply(200, "{}"));
  auto request = Request::post(server_.url("/api/deconnexion"))
                     .header("User-Agent", "someone else")
                     .header("content-type", "application/json")
                     .header("x-empty", "")
                     .bearer("secret-token");
  auto result = fetch(http, std::move(request), 100, Bytes(2000, '{'));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->first, 200);

  server_.route("/plain", handlers::reply(200, "ok"));
  ASSERT_TRUE(get(http, server_.url("/plain"), 100));

  // The requests were made one after the other, so log[0] is the POST and log[1] the GET.
  const auto log = server_.requests();
  ASSERT_EQ(log.size(), 2u);
  const auto& post = log[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/api/deconnexion");
  EXPECT_EQ(post.body, std::string(2000, '{'));
  EXPECT_EQ(post.header("authorization"), "Bearer secret-token");
  EXPECT_EQ(post.header("content-type"), "application/json");
  // An empty string means that the header was sent without a value; nullopt would mean that it was
  // missing. libcurl reads "name:" with nothing after it as an order to drop the header, so empty
  // values need care.
  EXPECT_EQ(post.header("x-empty"), "");
  // With Expect: 100-continue a client holds back the body until the server answers, which costs a
  // wait with servers that ignore it.
  EXPECT_EQ(post.header("expect"), std::nullopt);
  for (const auto& entry : log) {
    // The headers are counted by hand because header() gives a single value and would hide a
    // second User-Agent.
    int agents = 0;
    for (const auto& [name, value] : entry.headers)
      if (name == "user-agent") {
        ++agents;
        EXPECT_EQ(value, "AvoraneLanceur/0.4.0");
      }
    EXPECT_EQ(agents, 1);
    // Asking for compressed replies would be wrong here, as the client hands bodies over
    // undecoded.
    EXPECT_EQ(entry.header("accept-encoding"), std::nullopt);
    EXPECT_EQ(entry.header("accept"), std::nullopt);  // no default of the HTTP client's
  }
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].body, "");
}

TEST_F(HttpTest, PostWithoutBodyAndOtherMethods) {
  Http http = client();
  server_.route("/m", handlers::reply(200, "done"));
  ASSERT_TRUE(fetch(http, Request::post(server_.url("/m")), 100));
  ASSERT_TRUE(fetch(http, Request("PUT", server_.url("/m")), 100, Bytes("put body")));
  // The reply to a HEAD has no body even when its head tells a length, so the client must not wait
  // for the bytes of "done". The limit of 0 proves that none were counted.
  auto head = fetch(http, Request("HEAD", server_.url("/m")), 0);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->second, "");
  const auto log = server_.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "POST");
  // A POST without a body still has to say so with a length of 0, or a server could not tell it
  // from one whose length was left out.
  EXPECT_EQ(log[0].header("content-length"), "0");
  // libcurl gives a POST a form content type of its own unless told not to; none may appear that
  // the caller did not set.
  EXPECT_EQ(log[0].header("content-type"), std::nullopt);
  EXPECT_EQ(log[1].method, "PUT");
  EXPECT_EQ(log[1].body, "put body");
  EXPECT_EQ(log[2].method, "HEAD");
}

// send hands over any final status as it is and follows no redirect; turning a status into an
// error is left to get.
TEST_F(HttpTest, ResponseHeadIsGivenWhateverItsStatus) {
  Http http = client();
  // X-Two comes twice in different case, to pin that lookup ignores case and gives the first
  // value, "a".
  server_.route("/redirect", handlers::reply(Reply{302, {{"Location", "/elsewhere"}, {"X-Two", "a"}, {"x-two", "b"}}, "moved"}));
  // An informational head before the real one is passed over.
  server_.route("/early", [](Exchange& exchange) -> asio::awaitable<void> {
    const std::vector<std::pair<std::string, std::string>> headers = {{"X-Real", "yes"}};
    // Both heads go out in one write, so the client may find the 103 and the real reply in the
    // same read and has to separate them itself.
    const std::string bytes = "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" + testing::head_text(200, headers, 4) + "real";
    co_await exchange.write(bytes);
  });
  auto result = run([](Http h, std::string redirect, std::string early) -> asio::awaitable<Result<std::string>> {
    auto response = co_await h.send(Request::get(redirect));
    if (!response) co_return std::unexpected(response.error());
    // The ASSERT macros contain a plain return, which a coroutine does not allow, so checks in
    // here use EXPECT and errors leave through co_return.
    EXPECT_EQ(response->status(), 302);
    EXPECT_EQ(response->version(), Version::Http11);
    EXPECT_EQ(response->header("location"), "/elsewhere");
    EXPECT_EQ(response->header("LOCATION"), "/elsewhere");
    EXPECT_EQ(response->header("x-two"), "a");
    EXPECT_EQ(response->header("missing"), std::nullopt);
    auto body = co_await read_body(std::move(*response), 100);
    if (!body) co_return std::unexpected(body.error());
    EXPECT_EQ(*body, "moved");  // not followed
    auto second = co_await h.send(Request::get(early));
    if (!second) co_return std::unexpected(second.error());
    EXPECT_EQ(second->status(), 200);
    EXPECT_EQ(second->header("x-real"), "yes");
    // The Link header belonged to the 103 and must not leak into the headers of the final reply.
    EXPECT_EQ(second->header("link"), std::nullopt);
    co_return co_await read_body(std::move(*second), 100);
  }(http, server_.url("/redirect"), server_.url("/early")));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "real");
  // One request for each address: a followed redirect would have made a third.
  EXPECT_EQ(server_.request_count(), 2u);
}

// The reply names a Content-Encoding, yet the body is handed over as received; undoing the coding
// is up to the caller.
TEST_F(HttpTest, ContentIsNeverDecoded) {
  Http http = client();
  const std::string gzip_bytes = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03not really gzip";
  server_.route("/z", handlers::reply(Reply{200, {{"Content-Encoding", "gzip"}}, gzip_bytes}));
  auto result = get(http, server_.url("/z"), 1000);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, gzip_bytes);
}

TEST_F(HttpTest, StreamedBodyComesWholeThroughASmallBuffer) {
  Settings settings;
  settings.stream_buffer = 16 * 1024;  // the transfer pauses and resumes many times
  Http http = client(settings);
  // 256 times the stream buffer plus 17 bytes, so the end of the body does not fall on a buffer
  // boundary.
  const std::string body = pattern(4 * 1024 * 1024 + 17);
  server_.route("/big", handlers::reply(200, body));
  server_.route("/big-chunked", chunked(body, 100'000));
  for (const char* path : {"/big", "/big-chunked"}) {
    SCOPED_TRACE(path);
    auto result = run([](Http h, std::string url) -> asio::awaitable<Result<std::pair<std::string, int>>> {
      auto response = co_await h.send(Request::get(url));
      if (!response) co_return std::unexpected(response.error());
      std::string all;
      Bytes chunk;
      int pieces = 0;
      asio::steady_timer pause(co_await asio::this_coro::executor);
      for (;;) {
        // next_chunk has three outcomes: an error, false at the proper end of the body, or true
        // with bytes in `chunk`. Each call replaces the content of `chunk`, so it has to be
        // appended before the next one.
        auto more = co_await response->next_chunk(chunk);
        if (!more) co_return std::unexpected(more.error());
        if (!*more) break;
        all += chunk;
        ++pieces;
        if (pieces % 16 == 0) {  // a slow consumer now and then
          pause.expires_after(2ms);
          co_await pause.async_wait(asio::use_awaitable);
        }
      }
      co_return std::pair{std::move(all), pieces};
    }(http, server_.url(path)));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->first.size(), body.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 4 MiB.
    EXPECT_TRUE(result->first == body);
    // More than one piece shows that the body was streamed and not gathered first.
    EXPECT_GT(result->second, 1);
  }
}

// Bytes that arrived before a failure must still reach the reader, and the error comes after them;
// a download could otherwise not be resumed from where it stopped.
TEST_F(HttpTest, StreamedBodyGivesReceivedBytesThenTheError) {
  Http http = client();
  const std::string body = pattern(100'000);
  server_.route("/cut", handlers::cut_body(Reply{200, {}, body}, 30'000));
  server_.route("/stall", handlers::stall_body(Reply{200, {}, body}, 30'000));
  for (const char* path : {"/cut", "/stall"}) {
    SCOPED_TRACE(path);
    auto result = run([](Http h, std::string url) -> asio::awaitable<std::pair<std::string, Result<bool>>> {
      auto response = co_await h.send(Request::get(url));
      EXPECT_TRUE(response);
      if (!response) co_return std::pair{std::string(), Result<bool>(std::unexpected(response.error()))};
      std::string all;
      Bytes chunk;
      for (;;) {
        // This limit is for the one call, so a stalled transfer ends 300 ms after its last bytes
        // instead of at the client's own deadline.
        auto more = co_await response->next_chunk(chunk, 300ms);
        // Returns `more` itself, so that the caller can tell an error from a proper end.
        if (!more || !*more) co_return std::pair{std::move(all), more};
        all += chunk;
      }
    }(http, server_.url(path)));
    EXPECT_EQ(result.first, body.substr(0, 30'000));
    // Tests whether a value is present, not the bool inside: a proper end would be a present false
    // and would fail here.
    ASSERT_FALSE(result.second);
    EXPECT_EQ(result.second.error(),
              std::string_view(path) == "/cut" ? LauncherError::bad_reply() : LauncherError::unreachable());
  }
}

TEST_F(HttpTest, RangeRequestsAreSentAsGiven) {
  Http http = client();
  const std::string body = pattern(10'000);
  server_.route("/object", handlers::content(body));
  struct Case {
    const char* range;
    std::uint16_t status;
    std::string bytes;
    const char* content_range;
  };
  // Both ends of a range count, so 10-19 is 10 bytes. A start beyond the 10,000 bytes gives 416,
  // and its Content-Range tells only the full size.
  const Case cases[] = {
      {"bytes=1000-", 206, body.substr(1000), "bytes 1000-9999/10000"},
      {"bytes=10-19", 206, body.substr(10, 10), "bytes 10-19/10000"},
      {"bytes=20000-", 416, "", "bytes */10000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    auto result = run([](Http h, std::string url,
                         std::string range) -> asio::awaitable<Result<std::tuple<std::uint16_t, std::string, std::string>>> {
      // Uses send because get would refuse a 206.
      auto response = co_await h.send(Request::get(url).header("range", range));
      if (!response) co_return std::unexpected(response.error());
      const auto status = response->status();
      // Copied into a string of its own, since the response is moved away on the next step.
      const std::string content_range(response->header("content-range").value_or(""));
      auto bytes = co_await read_body(std::move(*response), 1'000'000);
      if (!bytes) co_return std::unexpected(bytes.error());
      co_return std::tuple{status, std::move(*bytes), content_range};
    }(http, server_.url("/object"), c.range));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(std::get<0>(*result), c.status);
    EXPECT_EQ(std::get<1>(*result), c.bytes);
    EXPECT_EQ(std::get<2>(*result), c.content_range);
  }
}

TEST_F(HttpTest, DroppedResponsesAbandonTheirTransfers) {
  Http http = client();
  const std::string body = pattern(2 * 1024 * 1024);
  server_.route("/big", handlers::reply(200, body));
  server_.route("/stall", handlers::stall_body(Reply{200, {}, body}, 1000));
  server_.route("/small", handlers::reply(200, "small"));
  auto result = run([](Http h, std::string big, std::string stall, std::string small) -> asio::awaitable<Result<Bytes>> {
    // Each round abandons three transfers at different stages, 15 in all. If they kept connections
    // or buffers in a bad state, the last small request would suffer.
    for (int i = 0; i < 5; ++i) {
      {
        auto response = co_await h.send(Request::get(big));
        if (!response) co_return std::unexpected(response.error());
        Bytes chunk;
        auto first = co_await response->next_chunk(chunk);
        if (!first) co_return std::unexpected(first.error());
      }  // dropped after one chunk
      {
        auto response = co_await h.send(Request::get(stall));
        if (!response) co_return std::unexpected(response.error());
      }  // dropped before reading
      {
        // `response` is declared after `copy` and so is destroyed before it; `h` keeps the client
        // itself alive.
        Http copy = h;
        auto response = co_await copy.send(Request::get(big));
        if (!response) co_return std::unexpected(response.error());
      }  // dropped with the client copy that made it
    }
    co_return co_await h.get(small, 100);
  }(http, server_.url("/big"), server_.url("/stall"), server_.url("/small")));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "small");
}

TEST_F(HttpTest, ClientReleasedWhileAResponseLives) {
  server_.route("/x", handlers::reply(200, pattern(50'000)));
  // The client is passed as a temporary, so the test function keeps no copy that would hold it
  // alive.
  auto result = run([](Http h, std::string url) -> asio::awaitable<Result<Bytes>> {
    auto response = co_await h.send(Request::get(url));
    // The last copy of the first client goes. (Not in the expression of a
    // co_await: g++ 12 mishandles temporaries there.)
    auto executor = co_await asio::this_coro::executor;
    // The assignment releases the first client while its response still has a body to deliver; the
    // response must itself hold what the transfer needs.
    h = Http::bulk(executor);
    if (!response) co_return std::unexpected(response.error());
    co_return co_await read_body(std::move(*response), 100'000);
  }(client(), server_.url("/x")));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->size(), 50'000u);
}

TEST_F(HttpTest, CancelledOperationsEndAtOnceAndLeaveTheClientUsable) {
  using namespace asio::experimental::awaitable_operators;
  Http http = client();
  server_.route("/silent", handlers::no_reply());
  server_.route("/stall", handlers::stall_body(Reply{200, {}, pattern(10'000)}, 10));
  server_.route("/ok", handlers::reply(200, "ok"));
  auto result = run([](Http h, std::string silent, std::string stall, std::string ok) -> asio::awaitable<Result<Bytes>> {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    // The head never comes; the 20-second deadline is not waited for.
    timer.expires_after(100ms);
    // The operator || finishes with whichever side ends first and cancels the other. Index 1 is
    // the timer; a send that ended by itself, even with an error, would give index 0.
    auto first = co_await (h.send(Request::get(silent)) || timer.async_wait(asio::use_awaitable));
    EXPECT_EQ(first.index(), 1u);
    // The same for a body read and for a chunk.
    auto response = co_await h.send(Request::get(stall));
    if (!response) co_return std::unexpected(response.error());
    Bytes chunk;
    // Takes the 10 bytes sent before the stall, so that the next read really has to wait.
    auto some = co_await response->next_chunk(chunk);
    EXPECT_TRUE(some && *some);
    timer.expires_after(100ms);
    auto second = co_await (response->next_chunk(chunk) || timer.async_wait(asio::use_awaitable));
    EXPECT_EQ(second.index(), 1u);
    timer.expires_after(100ms);
    auto third = co_await (h.get(stall, 100'000) || timer.async_wait(asio::use_awaitable));
    EXPECT_EQ(third.index(), 1u);
    // After three cancelled operations on the same client, an ordinary request must still go
    // through.
    co_return co_await h.get(ok, 100);
  }(http, server_.url("/silent"), server_.url("/stall"), server_.url("/ok")));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "ok");
}

TEST_F(HttpTest, ManyRequestsAtOnceOverHttp1) {
  Http http = client();
  // Each reply waits until the four requests are all being answered (or a
  // bound passes): the four must have been sent at once.
  auto arrived = std::make_shared<std::atomic<int>>(0);
  // The shared counter is captured by value, so it lives as long as any copy of the handler.
  auto gate = [arrived](Exchange& exchange) -> asio::awaitable<void> {
    ++*arrived;
    // The bound of 10,000 waits of at least 1 ms turns a client that sends its requests one by one
    // into a failed check instead of a hang.
    for (int i = 0; i < 10'000 && arrived->load() < 4; ++i) co_await exchange.sleep(1ms);
    // Answering with the path lets each caller see that it got its own reply and not that of a
    // neighbour.
    const Reply answer{200, {}, exchange.request().path};
    co_await testing::respond(exchange, answer);
  };
  server_.fallback(gate);
  auto result = run([](Http h, std::string base) -> asio::awaitable<int> {
    using namespace asio::experimental::awaitable_operators;
    auto one = [](Http c, std::string url, std::string path) -> asio::awaitable<bool> {
      auto body = co_await c.get(url + path, 100);
      co_return body&&* body == path;
    };
    // The operator && starts all four and resumes when all have finished, with their results in
    // order.
    auto [r0, r1, r2, r3] = co_await (one(h, base, "/o0") && one(h, base, "/o1") && one(h, base, "/o2") && one(h, base, "/o3"));
    co_return int(r0) + int(r1) + int(r2) + int(r3);
  }(http, server_.url("")));
  EXPECT_EQ(result, 4);
  EXPECT_EQ(server_.max_in_flight(), 4u);
  // HTTP/1.1 answers one request at a time on a connection, so four at once need four connections.
  EXPECT_EQ(server_.connections(), 4u);
}

TEST(ReasonPhrase, StandardCodesAndUnknownOnes) {
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(204), "No Content");
  EXPECT_EQ(reason_phrase(416), "Range Not Satisfiable");
  // 299 lies in a valid class but has no phrase, and 600 lies outside the classes; both give the
  // same placeholder, never an empty text.
  EXPECT_EQ(reason_phrase(299), "<unknown status code>");
  EXPECT_EQ(reason_phrase(600), "<unknown status code>");
  EXPECT_EQ(refusal_text(404), "Le site a refusé la demande (404 Not Found).");
}

}  // namespace
}  // namespace launcher_lib::http
