#include "update/run/run.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "update/update_log.hpp"
#include "update_test_support.hpp"

namespace launcher_lib::update {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using runtime::Task;

// The run's sink: keeps every record, and lets a fake worker wait until a
// number of them has come (a signal, not a guess at times). The run calls
// `report` on its own task, where the worker runs too.
class Reports : public Report {
public:
  void report(const Progress& progress) override {
    seen.push_back(progress);
    if (waiter != nullptr) waiter->cancel();
  }

  Task<void> wait_for(std::size_t count) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (seen.size() < count) {
      timer.expires_at(asio::steady_timer::time_point::max());
      waiter = &timer;
      boost::system::error_code ignored;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      waiter = nullptr;
    }
  }

  std::vector<Progress> seen;
  asio::steady_timer* waiter = nullptr;
};

// A worker: waits for `reports` records, changes the live progress as a real
// worker would have, then ends with `result`.
Task<WorkResult> fake_work(Reports& sink, std::size_t reports, std::function<void(Live&)> change, WorkResult result, Live& live) {
  co_await sink.wait_for(reports);
  if (change) change(live);
  co_return result;
}

Worker worker(Reports& sink, std::size_t reports, WorkResult result, std::function<void(Live&)> change = {}) {
  return [&sink, reports, result = std::move(result), change = std::move(change)](Live& live) {
    return fake_work(sink, reports, change, result, live);
  };
}

class RunTest : public ::testing::Test {
protected:
  WorkResult run(Reports& sink, Live& live, Worker w, std::chrono::nanoseconds interval = 1h,
                 power::HoldState& holds = power::HoldState::process()) {
    // Through an optional: a task's value must be default-constructible.
    std::optional<WorkResult> result = rt.block_on([&]() -> Task<std::optional<WorkResult>> {
      auto task = run_with(sink, live, std::move(w), interval, holds);
      co_return co_await std::move(task);
    });
    return std::move(*result);
  }

  runtime::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
};

const WorkResult kNotPublished = Outcome(Outcome::NotPublished{});

TEST_F(RunTest, TheFirstReportComesAtOnceAndNotPublishedReportsTheSnapshotUnchanged) {
  for (const bool beta : {false, true}) {
    SCOPED_TRACE(beta ? "beta" : "main");
    Reports sink;
    Live live(beta);
    // The next tick is an hour away: only the first, due at once, can come.
    const WorkResult result = run(sink, live, worker(sink, 1, kNotPublished));
    EXPECT_EQ(result, kNotPublished);
    ASSERT_EQ(sink.seen.size(), 2u);
    EXPECT_EQ(sink.seen[0], Progress::initial(beta));
    EXPECT_EQ(to_json(sink.seen[0]).find("\"beta\":" + std::string(beta ? "true" : "false")) != std::string::npos, true);
    EXPECT_EQ(sink.seen[1], Progress::initial(beta));  // still "checking"
  }
}

// A clock that moves one second on every reading, so every snapshot in
// "downloading" takes a speed sample.
SteadyClock stepping_clock() {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  return [now] { return *now += 1s; };
}

void downloading(Live& live) {
  live.with_record([](Progress& p) {
    p.phase = Phase::Downloading;
    p.total = 1000;
    p.filesTotal = 4;
    p.version = "1.2.3";
  });
  live.download_bytes() += 400;
  live.download_files() += 2;
}

TEST_F(RunTest, TheFinalRecordFollowsTheResult) {
  const LauncherNotice notice{"0.5.0", "https://site.example/l", true};
  const relaunch::SelfUpdate bundle{"/A/Name.app", "/A/Name.app/Contents/MacOS/prog"};

  Progress base;
  base.phase = Phase::Downloading;
  base.done = 400;
  base.total = 1000;
  base.filesDone = 2;
  base.filesTotal = 4;
  base.version = "1.2.3";

  struct Case {
    const char* name;
    WorkResult result;
    std::function<void(Live&)> change;
    Progress expected;
  };
  std::vector<Case> cases;
  {
    Progress failed = base;
    failed.phase = Phase::Failed;
    failed.message = UpdateError(UpdateError::Unreachable{}).text();
    cases.push_back({"failed", std::unexpected(UpdateError(UpdateError::Unreachable{})), downloading, failed});
  }
  {
    Progress required = base;
    required.phase = Phase::Failed;
    required.message = "Une nouvelle version du lanceur est nécessaire : téléchargez-la sur le site.";
    required.launcher = notice;
    cases.push_back(
        {"launcher required", std::unexpected(UpdateError(UpdateError::LauncherRequired{notice})), downloading, required});
  }
  {
    Progress ready = base;
    ready.phase = Phase::Ready;
    ready.done = 1000;
    ready.filesDone = 4;
    ready.version = "2.0.0";  // the version the outcome carries
    cases.push_back({"updated", Outcome(Outcome::Updated{"2.0.0", "Avorane.app", std::nullopt, 1000}), downloading, ready});
  }
  {
    Progress relaunching = base;
    relaunching.phase = Phase::Launcher;
    relaunching.done = 1000;
    relaunching.version.reset();
    cases.push_back({"relaunch", Outcome(Outcome::Relaunch{bundle}),
                     [](Live& live) {
                       live.with_record([](Progress& p) {
                         p.phase = Phase::Launcher;
                         p.total = 1000;
                         p.filesTotal = 4;
                       });
                       live.download_bytes() += 400;
                       live.download_files() += 2;
                     },
                     relaunching});
  }
  {
    // The snapshot as it is, speed and time estimate included.
    cases.push_back({"not published", kNotPublished, downloading, Progress{}});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reports sink;
    Live live(false, stepping_clock(), 500ms);
    const WorkResult result = run(sink, live, worker(sink, 1, c.result, c.change));
    EXPECT_EQ(result, c.result);  // given back unchanged
    ASSERT_EQ(sink.seen.size(), 2u);
    const Progress& last = sink.seen.back();
    if (c.result && c.result->is<Outcome::NotPublished>()) {
      EXPECT_EQ(last.phase, Phase::Downloading);
      EXPECT_EQ(last.done, 400u);
      EXPECT_GT(last.speed, 0u);  // not zeroed
      EXPECT_TRUE(last.etaSecs.has_value());
    } else {
      EXPECT_EQ(last, c.expected);  // speed 0 and no time estimate included
    }
  }
}

TEST_F(RunTest, TicksKeepComingWhileTheWorkerRuns) {
  Reports sink;
  Live live(false);
  const WorkResult result = run(sink, live, worker(sink, 5, kNotPublished), 1ms);
  EXPECT_EQ(result, kNotPublished);
  // Five ticks at least (the worker waited for them), then the final record.
  ASSERT_GE(sink.seen.size(), 6u);
  for (const Progress& p : sink.seen) EXPECT_EQ(p, Progress::initial(false));
}

Task<WorkResult> at_once(Live&) { co_return kNotPublished; }

TEST_F(RunTest, AWorkerDoneWhenATickIsDueIsTakenFirstOrSecondAtRandom) {
  // The worker ends before the loop first looks, when the first tick is due
  // too: sometimes the tick is reported first, sometimes the run ends at once.
  int with_tick = 0;
  int without = 0;
  for (int round = 0; round < 200 && (with_tick == 0 || without == 0); ++round) {
    Reports sink;
    Live live(false);
    ASSERT_EQ(run(sink, live, at_once), kNotPublished);
    ASSERT_GE(sink.seen.size(), 1u);
    ASSERT_LE(sink.seen.size(), 2u);
    ++(sink.seen.size() == 2 ? with_tick : without);
  }
  EXPECT_GT(with_tick, 0);
  EXPECT_GT(without, 0);
}

TEST_F(RunTest, TheRunHoldsThePowerHoldUntilItEnds) {
  Reports sink;
  Live live(false);
  std::uint64_t during = 0;
  update_test::LogCapture log{std::string(kLogTarget)};
  const WorkResult result =
      run(sink, live, worker(sink, 1, kNotPublished, [&](Live&) { during = power::HoldState::process().holders(); }));
  EXPECT_EQ(result, kNotPublished);
  EXPECT_EQ(during, 1u);
  EXPECT_EQ(power::HoldState::process().holders(), 0u);
  EXPECT_TRUE(log.lines().empty());  // unsupported here: nothing to say
}

TEST_F(RunTest, APowerHoldFailureOrAPolicyIsLogged) {
  struct Case {
    const char* name;
    std::expected<power::Policy, power::HoldError> answer;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"refused",
       std::unexpected(power::HoldError{power::HoldErrorKind::Other, "refusé"}),
       {"warning|bridage de Windows non levé : mise à jour plus lente fenêtre en arrière-plan error=refusé"}},
      {"held", power::Policy{4}, {"debug|bridage de Windows levé policy=4"}},
      {"unsupported", std::unexpected(power::HoldError{power::HoldErrorKind::Unsupported, "non"}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int given = 0;
    power::HoldState holds([&] { return c.answer; }, [&](power::Policy) { ++given; });
    update_test::LogCapture log{std::string(kLogTarget)};
    Reports sink;
    Live live(false);
    EXPECT_EQ(run(sink, live, worker(sink, 1, kNotPublished), 1h, holds), kNotPublished);
    EXPECT_EQ(log.lines(), c.lines);
    EXPECT_EQ(holds.holders(), 0u);
    EXPECT_EQ(given, c.answer ? 1 : 0);
  }
}

// Sleeps "for ever" after the first report; notes that it was unwound.
Task<WorkResult> sleeper(Reports& sink, bool& unwound, Live&) {
  struct Note {
    bool& flag;
    ~Note() { flag = true; }
  } note{unwound};
  co_await sink.wait_for(1);
  co_await runtime::sleep_for(1h);
  co_return kNotPublished;
}

TEST_F(RunTest, ACancelledRunCancelsTheWorkerAndWaitsForIt) {
  Reports sink;
  Live live(false);
  bool unwound = false;
  bool unwound_when_done = false;
  Worker w = [&](Live& l) { return sleeper(sink, unwound, l); };
  const bool finished = rt.block_on([&]() -> Task<bool> {
    auto task = run_with(sink, live, std::move(w), 1h);
    auto limited = runtime::timeout(50ms, std::move(task));
    const auto value = co_await std::move(limited);
    unwound_when_done = unwound;
    co_return value.has_value();
  });
  EXPECT_FALSE(finished);
  EXPECT_TRUE(unwound_when_done) << "the worker had ended before the run gave up";
  EXPECT_LE(sink.seen.size(), 1u);  // the first tick at most, no final record
  EXPECT_EQ(power::HoldState::process().holders(), 0u);
}

Task<WorkResult> thrower(Reports& sink, Live&) {
  co_await sink.wait_for(1);
  throw std::runtime_error("panne");
}

TEST_F(RunTest, AnExceptionOutOfTheWorkerReachesTheCaller) {
  Reports sink;
  Live live(false);
  EXPECT_THROW(run(sink, live, [&](Live& l) { return thrower(sink, l); }), std::runtime_error);
  EXPECT_EQ(sink.seen.size(), 1u);
  EXPECT_EQ(power::HoldState::process().holders(), 0u);
}

}  // namespace
}  // namespace launcher_lib::update
