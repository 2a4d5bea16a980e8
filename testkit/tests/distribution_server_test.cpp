/*
 * Runs a DistributionServer over a temporary folder and checks its answers with a small blocking
 * HTTP client. The fixture stores one ten-byte object and each test builds its own server on a
 * folder under the same root. Requests go through get(), whose Answer is compared with the stored
 * bytes, while the server's log and in-flight peaks show how it recorded them. Log entries and
 * scripted faults are matched by position, so the order of the get() calls matters.
 */
#include "testkit/distribution_server.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "testkit/release_generator.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using testkit::DistributionServer;
using testkit::Fault;
using testkit::RequestKind;

struct Answer {
  unsigned status = 0;
  std::string content_range;
  std::string body;
  bool complete = true;  // the body arrived whole
};

// One GET on a fresh connection, with an optional Range.
Answer get(const DistributionServer& server, const std::string& target, const std::string& range = {}) {
  // The calls below are synchronous, so the io_context is never run. The socket closes on return,
  // which gives each call a connection of its own.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "127.0.0.1");
  if (!range.empty()) request.set(http::field::range, range);
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  boost::system::error_code ec;
  // With the error_code overload a truncated body does not throw: it comes back as an Answer whose
  // complete is false. Failures to connect or write still throw.
  http::read(socket, buffer, response, ec);
  Answer a;
  a.status = response.result_int();
  // An absent header reads as an empty string, which the no_content_range check relies on.
  a.content_range = std::string(response[http::field::content_range]);
  a.body = response.body();
  a.complete = !ec;
  return a;
}

class Server : public testing::Test {
protected:
  Server() {
    std::string tmpl = (fs::temp_directory_path() / "dist-server-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and tmpl holds the real
    // name afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = tmpl;
    // Each byte is the digit of its own offset, so a range can be read off the body: bytes 2-5 are
    // "2345".
    put(root_ / "objets" / "ab" / "abc", "0123456789");
  }
  ~Server() override { fs::remove_all(root_); }

  static void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before a server reads it.
    std::ofstream(p, std::ios::binary) << bytes;
  }

  fs::path root_;
};

TEST_F(Server, ServesFilesWithRealRanges) {
  DistributionServer server(root_);
  const Answer whole = get(server, "/objets/ab/abc");
  EXPECT_EQ(whole.status, 200u);
  EXPECT_EQ(whole.body, "0123456789");

  const Answer middle = get(server, "/objets/ab/abc", "bytes=2-5");
  EXPECT_EQ(middle.status, 206u);
  EXPECT_EQ(middle.content_range, "bytes 2-5/10");
  EXPECT_EQ(middle.body, "2345");

  // The query plays no part in finding the file, and the open range runs to the last byte: offsets
  // 7 to 9, three bytes.
  const Answer rest = get(server, "/objets/ab/abc?x=1", "bytes=7-");
  EXPECT_EQ(rest.status, 206u);
  EXPECT_EQ(rest.content_range, "bytes 7-9/10");
  EXPECT_EQ(rest.body, "789");

  // The last valid offset is 9, so a range starting at 10 cannot be met.
  EXPECT_EQ(get(server, "/objets/ab/abc", "bytes=10-").status, 416u);
  EXPECT_EQ(get(server, "/objets/ab/absent").status, 404u);
  EXPECT_EQ(get(server, "/../etc/passwd").status, 404u);

  const auto log = server.requests();
  // One entry for each get() above, refused ones included. Index 1 is the 2-5 range and index 2
  // the request with a query, logged without it.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[1].range, "bytes=2-5");
  EXPECT_EQ(log[2].path, "/objets/ab/abc");
  EXPECT_EQ(log[2].version, 11u);
  EXPECT_EQ(log[2].kind, RequestKind::Object);
  EXPECT_EQ(log[1].status, 206u);
}

TEST_F(Server, PlaysScriptedFaultsInOrderThenServes) {
  DistributionServer server(root_);
  const std::string path = "/objets/ab/abc";
  // Each request to this path uses up one fault, in list order, so the seven get() calls that
  // follow must stay in step with the seven entries.
  server.script(path, {Fault::with_status(503), Fault::ignore_range(), Fault::wrong_start(0), Fault::no_content_range(),
                       Fault::bad_content_range("octets"), Fault::flip(3), Fault::cut_after(4)});
  EXPECT_EQ(get(server, path, "bytes=5-").status, 503u);
  const Answer ignored = get(server, path, "bytes=5-");
  EXPECT_EQ(ignored.status, 200u);
  EXPECT_EQ(ignored.body, "0123456789");
  // The request asks for offset 5 but is answered from 0. Header and body agree with each other,
  // so only comparing the start with the requested one reveals the fault.
  const Answer elsewhere = get(server, path, "bytes=5-");
  EXPECT_EQ(elsewhere.status, 206u);
  EXPECT_EQ(elsewhere.content_range, "bytes 0-9/10");
  EXPECT_EQ(elsewhere.body, "0123456789");
  const Answer bare = get(server, path, "bytes=5-");
  EXPECT_EQ(bare.status, 206u);
  EXPECT_EQ(bare.content_range, "");
  EXPECT_EQ(bare.body, "56789");
  EXPECT_EQ(get(server, path, "bytes=5-").content_range, "octets");
  std::string flipped = "0123456789";
  // Inverts all eight bits, so '3' (0x33) becomes 0xCC. The cast is needed because ~ yields an
  // int.
  flipped[3] = static_cast<char>(~flipped[3]);
  EXPECT_EQ(get(server, path).body, flipped);
  const Answer cut = get(server, path);
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(get(server, path).body, "0123456789");  // the script is over

  // Unlike a script, this fault is not used up: it answers both requests and lasts until
  // clear_scripts().
  server.always(path, Fault::with_status(410));
  EXPECT_EQ(get(server, path).status, 410u);
  EXPECT_EQ(get(server, path).status, 410u);
  server.clear_scripts();
  EXPECT_EQ(get(server, path).status, 200u);
}

TEST_F(Server, CountsRequestsInFlightPerKind) {
  put(root_ / "src" / "bin" / "avorane", "programme");
  fs::permissions(root_ / "src" / "bin" / "avorane", fs::perms::owner_all, fs::perm_options::add);
  // The letter differs per file because equal contents share one digest and would be packed once.
  // Together they make 600 bytes, more than one 250-byte lot.
  for (int i = 0; i < 6; ++i)
    put(root_ / "src" / "game" / ("f" + std::to_string(i)), std::string(100, static_cast<char>('a' + i)));
  testkit::ReleaseOptions options;
  options.lots = true;
  options.lot_size = 250;
  const auto release = testkit::generate_release(root_ / "src", root_ / "out", options);
  ASSERT_TRUE(release) << release.error();
  std::ifstream in(testkit::object_path(root_ / "out", release->release.pack.lots->sha256));
  const std::string index((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Takes the first digest in the index text: 10 is the length of the searched key with its quotes
  // and colon, 64 that of a SHA-256 in hex.
  const auto at = index.find("\"sha256\":\"") + 10;
  const std::string lot = index.substr(at, 64);

  DistributionServer server(root_ / "out",
                            {.cert_pem = {}, .key_pem = {}, .delay = std::chrono::milliseconds(200), .threads = 4});
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back([&] { get(server, DistributionServer::object_target(lot), "bytes=0-99"); });
  }
  // The threads capture server and lot by reference and must end before either is destroyed;
  // joining also completes the log before it is read.
  for (auto& c : clients) c.join();
  EXPECT_EQ(server.requests()[0].kind, RequestKind::Lot);
  // Real overlap depends on scheduling, so only bounds are checked: at least one request ran, and
  // three clients cannot exceed three.
  EXPECT_GE(server.max_in_flight(RequestKind::Lot), 1u);
  EXPECT_LE(server.max_in_flight(RequestKind::Lot), 3u);
  EXPECT_EQ(server.max_in_flight(RequestKind::Object), 0u);
  EXPECT_EQ(get(server, "/version.json").status, 200u);
  EXPECT_EQ(server.requests().back().kind, RequestKind::Other);
  server.clear_log();
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(server.max_in_flight(RequestKind::Lot), 0u);
}

}  // namespace
