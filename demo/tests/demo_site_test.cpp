#include <cstdlib>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"
#include "testing/test_server.hpp"

namespace {

TEST(DemoSite, ATakenPortIsSaidPlainly) {
  launcher_lib::testing::TestServer holder;  // holds a port of its own
  launcher_lib::testing::TempDir temp{"avorane-demo-site"};
  const std::string port = std::to_string(holder.port());
  const std::string err = (temp / "err.txt").string();
  const std::string command = std::string(DEMO_SITE_PATH) + " --port " + port + " >/dev/null 2>" + err;
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string said = launcher_lib::testing::read_file(temp / "err.txt");
  EXPECT_NE(said.find("port " + port + " on 127.0.0.1 is already taken"), std::string::npos) << said;
  // Given a port of its own, the site can take another.
  EXPECT_NE(said.find("stop what uses it or pass another --port N"), std::string::npos) << said;
}

// Stopped and started again at once, the site binds its port again, even
// though the connections it closed still hold it (TIME_WAIT).
TEST(DemoSite, StartsAgainOnItsPortRightAfterServing) {
  std::uint16_t port = 0;
  {
    launcher_lib::testing::TestServer first;
    first.route("/x", launcher_lib::testing::handlers::content("x", "text/plain"));
    port = first.port();
    // A client that reads to the end: the server closes first.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    char buffer[512];
    std::string reply;
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  }
  launcher_lib::testing::TestServer::Options options;
  options.port = port;
  std::optional<launcher_lib::testing::TestServer> again;
  EXPECT_NO_THROW(again.emplace(std::move(options)));
}

}  // namespace
