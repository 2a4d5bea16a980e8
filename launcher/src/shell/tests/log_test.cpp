// The window backend's lines carry the shell's target, as every module's do.
#include "shell/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>

namespace {

TEST(ShellLog, ALineOnStartUpsUnnamedDefaultLoggerCarriesTheShellsName) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("[%n] %l %v");
  // As start-up makes it: unnamed, with the program's sink and level.
  auto main = std::make_shared<spdlog::logger>("", sink);
  main->set_level(spdlog::level::info);
  const auto previous = spdlog::default_logger();
  spdlog::set_default_logger(main);

  launcher_lib::shell::logger()->warn("navigation refusée hors de l'application uri={}", "https://ailleurs.example/");
  launcher_lib::shell::logger()->debug("commande de la page command=overview");

  spdlog::set_default_logger(previous);
  EXPECT_EQ(out.str(), "[shell] warning navigation refusée hors de l'application uri=https://ailleurs.example/\n");
}

}  // namespace
