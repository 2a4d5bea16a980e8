// The launcher's page over HTTP on loopback, for the page tests in Chromium:
// each request goes through the shell's own lookup (fallbacks, media types
// and the content security policy with the script hashes) on the real
// embedded table, as the window's private scheme would answer it.
//
// Prints "http://127.0.0.1:<port>" on one line once it listens, then serves
// until its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "shell/context.hpp"
#include "shell/launcher_context.hpp"
#include "testing/test_server.hpp"

int main() {
  using namespace launcher_lib;
  const shell::Context context = shell::launcher_context(shell::page_assets());

  testing::TestServer server;
  server.fallback([&context](testing::Exchange& exchange) -> boost::asio::awaitable<void> {
    const shell::AssetResponse answer = shell::serve_asset(context, std::string(shell::kOrigin) + exchange.request().target);
    testing::Reply reply;
    reply.status = static_cast<unsigned>(answer.status);
    reply.headers = {{"content-type", answer.mime_type}, {"x-content-type-options", "nosniff"}, {"cache-control", "no-store"}};
    if (answer.content_security_policy) {
      reply.headers.emplace_back("content-security-policy", *answer.content_security_policy);
    }
    reply.body = answer.body;
    (void)co_await testing::respond(exchange, reply);
  });

  std::printf("%s\n", server.url("").c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {}
  return 0;
}
