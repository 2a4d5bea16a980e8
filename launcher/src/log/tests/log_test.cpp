/*
 * Checks that named() copies the default logger for an unknown target and prefers a registered
 * one. Each test swaps in a default logger writing to a string stream, so the output can be
 * compared exactly, and the previous default is put back afterwards.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

using launcher_lib::log::named;

// The default logger as start-up makes it (unnamed, one sink), for one test.
class LogTest : public ::testing::Test {
protected:
  void SetUp() override {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink_->set_pattern("[%n] %l %v");
    auto main = std::make_shared<spdlog::logger>("", sink_);
    main->set_level(spdlog::level::info);
    previous_ = spdlog::default_logger();
    spdlog::set_default_logger(main);
  }
  void TearDown() override {
    // Dropping a name that was not registered does nothing, so this suits both tests; left
    // registered, the logger would be found by a later test.
    spdlog::drop("essai");
    spdlog::set_default_logger(previous_);
  }

  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

TEST_F(LogTest, ALineOfAnUnregisteredTargetCarriesItsNameOnTheDefaultSinksAtTheirLevel) {
  named("essai")->info("ligne montrée n={}", 1);
  named("essai")->debug("ligne cachée");
  EXPECT_EQ(out_.str(), "[essai] info ligne montrée n=1\n");
}

TEST_F(LogTest, ALoggerRegisteredUnderTheTargetIsTheOneUsed) {
  auto own = std::make_shared<spdlog::logger>("essai", sink_);
  own->set_level(spdlog::level::debug);
  spdlog::register_logger(own);
  EXPECT_EQ(named("essai"), own);
  named("essai")->debug("détail");
  EXPECT_EQ(out_.str(), "[essai] debug détail\n");
}

}  // namespace
