// What the feed commands' tests share: a runtime, a stand-in site serving the
// demo documents, clients on it, and a logger that keeps what it writes.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "error/launcher_error.hpp"
#include "http/http.hpp"
#include "runtime/runtime.hpp"
#include "testing/test_server.hpp"
#include "testkit/feeds.hpp"

namespace launcher_lib::feed::test {

using testkit::feeds::Feed;
namespace faults = testkit::feeds::faults;
namespace documents = testkit::feeds::documents;

// A logger at every level whose lines are kept as "level message".
class CapturedLog {
public:
  CapturedLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)), logger_("launcher_lib", sink_) {
    sink_->set_pattern("%l %v");
    logger_.set_level(spdlog::level::trace);
  }
  spdlog::logger& logger() noexcept { return logger_; }
  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& line : lines)
      if (line.ends_with('\n')) line.pop_back();
    return lines;
  }

private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::logger logger_;
};

class FeedTest : public ::testing::Test {
protected:
  FeedTest() { testkit::feeds::mount(server_); }

  http::Http client() { return http::Http::shared_client(runtime_.executor(), settings_); }
  // A client that failed its set-up: its error is the one every feed gives.
  http::Http broken_client() {
    http::Settings broken;
    broken.roots_pem = "not a certificate";
    return http::Http::shared_client(runtime_.executor(), broken);
  }
  // The stand-in site's address, the base of both the site and its API.
  std::string base() const { return server_.url(""); }

  void serve(Feed feed, std::string body) { server_.route(testkit::feeds::route(feed), faults::document(std::move(body))); }
  void serve(Feed feed, testing::Handler handler) { server_.route(testkit::feeds::route(feed), std::move(handler)); }

  // The page's view of an answer: the reply's compact JSON, or the error object's.
  template <class Command>
  std::string answer(Command command) {
    auto result = runtime_.block_on(std::move(command));
    return result ? result->dump() : std::move(result).error().serialize().dump();
  }

  http::Settings settings_;
  runtime::Runtime runtime_{runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1}};
  testing::TestServer server_;
};

inline const std::string kBadReply = R"({"kind":"error","message":"Réponse du serveur illisible : mettez le lanceur à jour."})";
inline const std::string kUnreachable =
    R"({"kind":"unreachable","message":"Le serveur d'Avorane est injoignable. Vérifiez votre connexion et réessayez."})";

}  // namespace launcher_lib::feed::test
