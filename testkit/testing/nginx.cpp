/*
 * Runs nginx as a child process on a loopback port, serving a folder over TLS with HTTP/2, and
 * reads its logs back. The constructor opens the listening socket itself, writes the configuration
 * for that port, passes the socket to the child and waits until nginx has written its pid file.
 * Holding the socket from the start means that no other process can take the port in between.
 * `stop` ends and reaps the child, and the destructor calls it; the log methods only read files in
 * the prefix folder.
 */
#include "testing/nginx.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/test_ca.hpp"

extern char** environ;

namespace launcher_lib::testing {

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

// Reads errno, so nothing that may change it can come between the failed call and this one.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("nginx fixture: " + what + ": " + std::strerror(errno));
}

// "daemon off" keeps the nginx master as our direct child, so `pid_` is the process to signal and
// wait for. The fields of "log_format" must stay in the order in which `access_log` reads them.
std::string config(const std::filesystem::path& prefix, std::uint16_t port, const TestCa& ca, const NginxOptions& options) {
  const std::string p = prefix.string();
  std::ostringstream text;
  text << "daemon off;\n"
          "master_process on;\n"
          "worker_processes 1;\n";
  // As root the worker would take the rights of "nobody" and could not read
  // the temporary folders (mode 0700); it keeps ours instead.
  if (::geteuid() == 0) text << "user root root;\n";
  text << ""
          "pid "
       << p << "/nginx.pid;\n"
       << "error_log " << p << "/error.log notice;\n"
       << "events { worker_connections 4096; }\n"
          "http {\n"
          "  log_format fixture '$connection $server_protocol $status $request_uri $body_bytes_sent $ssl_protocol';\n"
          "  access_log "
       << p << "/access.log fixture;\n"
       << "  client_body_temp_path " << p << "/client_body;\n"
       << "  proxy_temp_path " << p << "/proxy;\n"
       << "  fastcgi_temp_path " << p << "/fastcgi;\n"
       << "  uwsgi_temp_path " << p << "/uwsgi;\n"
       << "  scgi_temp_path " << p << "/scgi;\n"
       << "  types { }\n"
          "  default_type application/octet-stream;\n"
          "  server {\n"
          "    listen 127.0.0.1:"
       << port << " ssl http2;\n"
       << "    ssl_certificate " << ca.cert_file().string() << ";\n"
       << "    ssl_certificate_key " << ca.key_file().string() << ";\n"
       << "    ssl_protocols " << (options.tls12_only ? "TLSv1.2" : "TLSv1.3") << ";\n";
  if (options.keepalive_requests) text << "    keepalive_requests " << *options.keepalive_requests << ";\n";
  text << "    root " << options.root.string() << ";\n"
       << "    location / { }\n"
       << options.extra << "\n"
       << "  }\n"
          "}\n";
  return text.str();
}

// Does not block. When it returns true the child has been reaped and its pid may be reused, so
// callers must set `pid_` to -1 before anything else can signal it.
bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

Nginx::Nginx(const TestCa& ca, NginxOptions options) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free port; getsockname then tells which one it chose.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 511) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Closing the socket may change errno, which `fail` needs for its message.
    const int saved = errno;
    ::close(listener);
    errno = saved;
    fail("listen");
  }
  port_ = ntohs(address.sin_port);

  write_file(prefix_ / "nginx.conf", config(prefix_.path(), port_, ca, options));

  // nginx takes listening sockets from its parent through NGINX="fd;".
  std::vector<std::string> environment;
  // An inherited NGINX entry is left out, so that nginx finds only the socket named below.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "NGINX=", 6) != 0) environment.emplace_back(*e);
  environment.push_back("NGINX=" + std::to_string(listener) + ";");
  // The pointers lead into the strings of `environment`, which must not grow from here on. Both
  // arrays are built before the fork, because a child of a process with several threads should not
  // allocate memory before exec.
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {kNginx,
                                   "-p",
                                   prefix_.path().string() + "/",
                                   "-c",
                                   (prefix_ / "nginx.conf").string(),
                                   "-e",
                                   (prefix_ / "error.log").string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(listener);
    fail("fork");
  }
  if (pid == 0) {
    // Only the listening socket goes to nginx; every other descriptor of
    // this process (sockets of the tests) closes on exec.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(listener, F_SETFD, 0);
    // nginx goes if the test goes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::execve(kNginx, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(listener);
  // Our copy of the socket is closed by now, so nginx alone holds the port and it is released when
  // nginx ends.
  pid_ = pid;

  // Ready once it has written its pid file (the socket already accepts).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code ec;
  while (!std::filesystem::exists(prefix_ / "nginx.pid", ec)) {
    // Noticing an early exit, for instance on a refused configuration, reports the error log at
    // once instead of after the 20 seconds.
    if (exited(pid_)) {
      pid_ = -1;
      throw std::runtime_error("nginx fixture: nginx did not start:\n" + error_log());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The destructor does not run when a constructor throws, so the child has to be stopped
      // here.
      stop();
      throw std::runtime_error("nginx fixture: nginx did not get ready:\n" + error_log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Nginx::~Nginx() { stop(); }

// Can be called repeatedly, since `pid_` is -1 once the child is gone. nginx gets 10 seconds to
// end after SIGTERM; then SIGKILL and a blocking wait make sure that no zombie remains.
void Nginx::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!exited(pid_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

// `path` is appended as it is, so it must begin with "/".
std::string Nginx::url(std::string_view path) const {
  std::string text = "https://127.0.0.1:" + std::to_string(port_);
  text += path;
  return text;
}

// An unreadable log gives an empty string, so that the startup errors built from it are still
// thrown with their own message.
std::string Nginx::error_log() const {
  try {
    return read_file(prefix_ / "error.log");
  } catch (const std::exception&) { return {}; }
}

std::vector<AccessLogLine> Nginx::access_log() const {
  std::vector<AccessLogLine> lines;
  std::string text;
  try {
    text = read_file(prefix_ / "access.log");
  } catch (const std::exception&) { return lines; }
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    AccessLogLine entry;
    // A line without the first five fields, such as one still being written, is skipped; the TLS
    // field may be absent.
    if (fields >> entry.connection >> entry.protocol >> entry.status >> entry.uri >> entry.bytes) {
      fields >> entry.tls;
      lines.push_back(std::move(entry));
    }
  }
  return lines;
}

// nginx may log a request after the client has its reply, hence the polling. The log is read at
// least once, even with a limit of zero, and on timeout the result may hold fewer than `count`
// lines.
std::vector<AccessLogLine> Nginx::wait_for_log(std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto lines = access_log();
    if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace launcher_lib::testing
