// Test tooling: an in-process distribution server (Boost.Beast, HTTP/1.1,
// optionally behind TLS) on 127.0.0.1, port 0, serving a release folder made
// by `generate_release`: "objets/ab/<digest>" (objects, lots, the lot index,
// the pack manifest), "version.json", and any other file under the folder.
//
// Byte ranges are real: "bytes=a-b" and "bytes=a-" give 206 with
// Content-Range, a start past the end gives 416. Replies can be scripted per
// path, request by request, to play the faults a download must survive:
//
//   DistributionServer server(out);
//   server.script(DistributionServer::object_target(d), {Fault::cut_after(1000)});  // next request only
//   server.script(path, std::vector(2, Fault::status(503)));  // fail twice, then serve
//   server.always(path, Fault::flip(10));                      // every request
//
// Every request is logged (path, Range asked, HTTP version, kind, status
// sent) and the server keeps the most requests it was answering at once, per
// kind: objects, lots (the digests the release's lot index names) and others.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// One scripted reply.
struct Fault {
  enum class Kind {
    Serve,            // the normal reply
    IgnoreRange,      // 200 with the whole body, whatever the Range
    WrongStart,       // 206 whose body and Content-Range start at `offset`
    NoContentRange,   // 206 without a Content-Range header
    BadContentRange,  // 206 whose Content-Range is `text`
    Status,           // `status` with a short text body
    CutAfter,         // the head (whole Content-Length), `bytes` of the body, then the connection closes
    Stall,            // the head, `bytes` of the body, then nothing more until the server goes
    Flip,             // the normal reply with the byte at object offset `offset` inverted
    Reset,            // the connection is reset as soon as the request is read
  };
  Kind kind = Kind::Serve;
  unsigned status = 0;
  std::uint64_t bytes = 0;
  std::uint64_t offset = 0;
  std::string text;
  // Waited before the reply is played (besides the server's own delay).
  std::chrono::milliseconds wait{0};

  // The same fault, played after a wait.
  Fault after(std::chrono::milliseconds delay) const {
    Fault f = *this;
    f.wait = delay;
    return f;
  }

  static Fault serve() { return {}; }
  static Fault ignore_range() { return {Kind::IgnoreRange, 0, 0, 0, {}, {}}; }
  static Fault wrong_start(std::uint64_t offset) { return {Kind::WrongStart, 0, 0, offset, {}, {}}; }
  static Fault no_content_range() { return {Kind::NoContentRange, 0, 0, 0, {}, {}}; }
  static Fault bad_content_range(std::string text) { return {Kind::BadContentRange, 0, 0, 0, std::move(text), {}}; }
  static Fault with_status(unsigned status) { return {Kind::Status, status, 0, 0, {}, {}}; }
  static Fault cut_after(std::uint64_t bytes) { return {Kind::CutAfter, 0, bytes, 0, {}, {}}; }
  static Fault stall(std::uint64_t bytes = 0) { return {Kind::Stall, 0, bytes, 0, {}, {}}; }
  static Fault flip(std::uint64_t offset) { return {Kind::Flip, 0, 0, offset, {}, {}}; }
  static Fault reset() { return {Kind::Reset, 0, 0, 0, {}, {}}; }
};

enum class RequestKind { Object, Lot, Other };

struct ServedRequest {
  std::string method;
  std::string target;                // as sent
  std::string path;                  // without the query
  std::optional<std::string> range;  // the Range header asked, if any
  unsigned version = 11;             // 10 for HTTP/1.0, 11 for HTTP/1.1
  RequestKind kind = RequestKind::Other;
  Fault::Kind fault = Fault::Kind::Serve;
  unsigned status = 0;           // the status sent (0: none, the connection was reset)
  std::uint64_t connection = 0;  // numbered from 1 in order of acceptance
};

class DistributionServer {
public:
  struct Options {
    // Both set: TLS (1.3 only, no ALPN) with this certificate and key (PEM).
    std::string cert_pem;
    std::string key_pem;
    // Waited before every reply, in flight.
    std::chrono::milliseconds delay{0};
    std::size_t threads = 4;
  };

  // Serves the files under `root`. The lots are those of the lot index the
  // release description "version.json" of `root` names, when there is one.
  explicit DistributionServer(std::filesystem::path root);
  DistributionServer(std::filesystem::path root, Options options);
  ~DistributionServer();
  DistributionServer(const DistributionServer&) = delete;
  DistributionServer& operator=(const DistributionServer&) = delete;

  std::uint16_t port() const noexcept;
  // "http://127.0.0.1:<port>" (or https), no trailing "/".
  std::string base_url() const;
  std::string url(std::string_view path) const { return base_url() + std::string(path); }
  // "/objets/ab/<digest>".
  static std::string object_target(std::string_view digest);

  // Counts requests for this digest's object as lot requests.
  void mark_lot(std::string_view digest);
  // The next requests of `path` get these replies, in order (appended to
  // what is already scripted); then the `always` fault, else the normal one.
  void script(const std::string& path, std::vector<Fault> faults);
  void always(const std::string& path, Fault fault);
  void clear_scripts();
  void set_delay(std::chrono::milliseconds delay);

  std::vector<ServedRequest> requests() const;
  std::vector<ServedRequest> requests_for(std::string_view path) const;
  std::size_t request_count() const;
  std::size_t max_in_flight(RequestKind kind) const;
  std::size_t connections() const;
  // Forgets the log and the in-flight peaks.
  void clear_log();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
