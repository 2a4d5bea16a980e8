// Debian's nginx (/usr/sbin/nginx) as a child process serving a folder over
// TLS (a `TestCa`'s certificate) with HTTP/2, on a free loopback port. It has
// its own prefix, configuration, pid file and logs in a temporary folder and
// is stopped when the object goes.
//
// The listening socket is made here (127.0.0.1, port 0) and handed to nginx,
// so the port is known before nginx starts and no other program can take it.
//
// The access log has one line per request:
//   "<connection serial> <protocol> <status> <request uri> <bytes sent> <TLS version>"
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/temp_dir.hpp"

namespace launcher_lib::testing {

class TestCa;

struct NginxOptions {
  std::filesystem::path root;  // the folder served at "/"
  // TLS 1.2 only (instead of TLS 1.3 only), to check that clients refuse it.
  bool tls12_only = false;
  // Requests per connection before nginx closes it (GOAWAY on HTTP/2);
  // nginx's default (1,000) when unset.
  std::optional<unsigned> keepalive_requests;
  // More directives for the server block, as nginx reads them.
  std::string extra;
};

struct AccessLogLine {
  std::string connection;
  std::string protocol;  // "HTTP/2.0", "HTTP/1.1"
  unsigned status = 0;
  std::string uri;
  std::uint64_t bytes = 0;
  std::string tls;  // "TLSv1.3"
};

class Nginx {
public:
  // Throws std::runtime_error (with nginx's error log) when it cannot start.
  Nginx(const TestCa& ca, NginxOptions options);
  // Serving `root` with every other option at its default.
  Nginx(const TestCa& ca, std::filesystem::path root) : Nginx(ca, NginxOptions{std::move(root), false, std::nullopt, {}}) {}
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  // "https://127.0.0.1:<port>" followed by the path.
  std::string url(std::string_view path) const;

  // The access log as it stands.
  std::vector<AccessLogLine> access_log() const;
  // Waits until the access log holds at least `lines` lines (nginx writes a
  // line once a request is finished, which may be just after the client has
  // its reply), at most `limit`; gives the log as it then stands.
  std::vector<AccessLogLine> wait_for_log(std::size_t lines, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  std::string error_log() const;

  // Stops nginx (also done by the destructor).
  void stop();

private:
  TempDir prefix_{"avorane-nginx"};
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace launcher_lib::testing
