/*
 * Checks how a Responder delivers its single answer and how an AppHandle passes events, folder
 * picks and exits to its backend while keeping the registry of shared values. Each AppHandle test
 * builds its own handle, with a TestingBackend that records what reaches it or with no backend at
 * all, so no handle state passes from one test to the next. The process environment is the one
 * thing they share, and the config folder test changes it through a guard that restores it.
 */
#include "shell/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/testing_backend.hpp"

namespace {

using namespace launcher_lib::shell;
namespace stand_in = launcher_lib::shell::testing;

// One call of the sink with its two arguments, so a test can check both the outcome and the number
// of answers.
struct Answer {
  bool ok;
  Json value;
};

// A responder whose answers are recorded.
struct Recorded {
  // Shared with the sink, which holds its own pointer: the answers stay readable after the
  // Responder is gone, and a late answer never writes to a dead vector.
  std::shared_ptr<std::vector<Answer>> answers = std::make_shared<std::vector<Answer>>();
  Responder make() const {
    return Responder([answers = answers](bool ok, Json value) { answers->push_back({ok, std::move(value)}); });
  }
};

// What the sink gets, with `ok` false, when a Responder is destroyed or overwritten before anyone
// answered.
const Json kUnanswered{{"kind", "error"}, {"message", "commande sans réponse"}};

TEST(Responder, FirstAnswerWinsAndADroppedCallIsRejected) {
  Recorded recorded;
  {
    // The inner scope destroys the Responder before the check, so a count of one also shows that
    // destruction adds no rejection to an answered call.
    Responder respond = recorded.make();
    respond.resolve(Json{{"a", 1}});
    respond.reject("trop tard");
    respond.resolve(2);
  }
  ASSERT_EQ(recorded.answers->size(), 1u);
  EXPECT_TRUE(recorded.answers->front().ok);
  EXPECT_EQ(recorded.answers->front().value, (Json{{"a", 1}}));

  Recorded dropped;
  { Responder respond = dropped.make(); }
  ASSERT_EQ(dropped.answers->size(), 1u);
  EXPECT_FALSE(dropped.answers->front().ok);
  EXPECT_EQ(dropped.answers->front().value, kUnanswered);
}

TEST(Responder, MovesCarryTheCallAndAssignmentDropsTheOldOne) {
  Recorded first;
  Recorded second;
  Responder a = first.make();
  // The call moves with its sink: from here only `moved` can answer `first`.
  Responder moved(std::move(a));
  a.resolve(1);  // moved from: answers nothing
  EXPECT_TRUE(first.answers->empty());

  Responder b = second.make();
  // Two effects in one step: `second` receives its rejection at once, and `b` takes over the call
  // of `first`, still unanswered.
  b = std::move(moved);  // b's own call is dropped, so rejected
  ASSERT_EQ(second.answers->size(), 1u);
  EXPECT_EQ(second.answers->front().value, kUnanswered);
  b.resolve("fin");
  ASSERT_EQ(first.answers->size(), 1u);
  EXPECT_EQ(first.answers->front().value, "fin");
}

TEST(Responder, ConcurrentAnswersReachTheSinkOnce) {
  // Atomic because the sink may run on any of the eight threads, and a second call, if the guard
  // failed, must be counted without a data race.
  std::atomic<int> calls = 0;
  Responder respond([&](bool, Json) { calls.fetch_add(1); });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Even numbers resolve and odd ones reject, so both kinds of answer compete for the same call.
    threads.emplace_back([&, i] { i % 2 == 0 ? respond.resolve(i) : respond.reject(i); });
  }
  // The threads use `respond` by reference, so they must end before the count is read and before
  // it goes out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(calls.load(), 1);
}

TEST(Responder, ThrowingSinkDoesNotEscape) {
  Responder respond([](bool, Json) { throw std::runtime_error("canal fermé"); });
  EXPECT_NO_THROW(respond.resolve(nullptr));
}

TEST(AppHandle, EmitChecksTheEventNameAndPayload) {
  auto backend = std::make_shared<stand_in::TestingBackend>();
  AppHandle app(backend);
  // Letters, digits, "-", "/", ":" and "_" are accepted. These three are the only events that
  // reach the backend, hence the count of 3 below.
  for (const char* name : {"maj", "a-b/c:d_e", "Z9"}) { EXPECT_TRUE(app.emit(name, "{}")) << name; }
  // Empty, space, dot, a letter outside ASCII and a trailing newline. The last would slip past a
  // check that stops at the end of a line.
  for (const char* name : {"", "m aj", "maj.x", "é", "maj\n"}) {
    const auto refused = app.emit(name, "{}");
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), std::string("nom d'événement invalide : ") + name);
  }
  // The name is valid here, so the payload alone causes the refusal, and the error names the
  // event.
  const auto bad = app.emit("maj", "{pas du json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "contenu de l'événement maj invalide");
  EXPECT_EQ(backend->events().size(), 3u);
  EXPECT_EQ(backend->events().front().event, "maj");
}

TEST(AppHandle, NativeListenersGetTheEventEvenWhenThePagesDoNot) {
  auto backend = std::make_shared<stand_in::TestingBackend>();
  AppHandle app(backend);
  std::vector<std::string> heard;
  app.listen("maj", [&](std::string_view payload) { heard.emplace_back(payload); });
  app.listen("autre", [&](std::string_view) { heard.emplace_back("autre"); });

  ASSERT_TRUE(app.emit("maj", R"({"n":1})"));
  // From here the backend refuses events with this text. The handle returns it unchanged, yet the
  // native listener has still heard the second payload.
  backend->fail_emits("application terminée");
  const auto failed = app.emit("maj", R"({"n":2})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "application terminée");
  EXPECT_EQ(heard, (std::vector<std::string>{R"({"n":1})", R"({"n":2})"}));
  EXPECT_EQ(backend->payloads("maj"), (std::vector<std::string>{R"({"n":1})"}));
}

TEST(AppHandle, RegistryKeepsTheFirstValueOfEachType) {
  struct State {
    int value;
  };
  AppHandle app(std::make_shared<stand_in::TestingBackend>());
  EXPECT_EQ(app.state<State>(), nullptr);
  EXPECT_TRUE(app.manage(std::make_shared<State>(State{1})));
  // A second value of a type already held is refused rather than replacing the first, so pointers
  // handed out earlier stay current.
  EXPECT_FALSE(app.manage(std::make_shared<State>(State{2})));
  ASSERT_NE(app.state<State>(), nullptr);
  EXPECT_EQ(app.state<State>()->value, 1);
  const AppHandle copy = app;  // copies share the registry
  EXPECT_EQ(copy.state<State>(), app.state<State>());
  EXPECT_EQ(app.state<int>(), nullptr);
}

TEST(AppHandle, PickerAndExitGoToTheBackend) {
  auto backend = std::make_shared<stand_in::TestingBackend>();
  AppHandle app(backend);
  std::vector<std::optional<std::filesystem::path>> picked;
  const auto record = [&](std::optional<std::filesystem::path> folder) { picked.push_back(std::move(folder)); };

  backend->answer_pick_folder("/jeux/avorane");
  app.pick_folder(record);
  backend->answer_pick_folder(std::nullopt);
  app.pick_folder(record);
  // A deferred pick holds its callback until finish_pick, which returns true only while one is
  // waiting. "/encore" therefore finds nobody and is absent from `picked`.
  backend->defer_picks();
  app.pick_folder(record);
  EXPECT_EQ(backend->pending_picks(), 1u);
  EXPECT_TRUE(backend->finish_pick("/ailleurs"));
  EXPECT_FALSE(backend->finish_pick("/encore"));
  EXPECT_EQ(picked, (std::vector<std::optional<std::filesystem::path>>{"/jeux/avorane", std::nullopt, "/ailleurs"}));
  EXPECT_EQ(backend->pick_count(), 3u);

  app.exit();
  app.exit();
  EXPECT_EQ(backend->quit_count(), 2u);
}

TEST(AppHandle, DefaultHandleAnswersWithoutABackend) {
  // Without a backend, failures come back as results, and the picker still calls back once with no
  // folder, so a caller waiting for its callback is not left hanging.
  const AppHandle app;
  EXPECT_FALSE(app.emit("maj", "{}"));
  EXPECT_FALSE(app.manage(std::make_shared<int>(1)));
  EXPECT_EQ(app.state<int>(), nullptr);
  int calls = 0;
  app.pick_folder([&](std::optional<std::filesystem::path> folder) {
    ++calls;
    EXPECT_FALSE(folder);
  });
  EXPECT_EQ(calls, 1);
  app.exit();
}

// Sets environment variables for one test and puts them back.
class Environment {
public:
  void set(const char* name, const char* value) {
    // Only the first change of a name saves the old value; a second one would otherwise save the
    // test's own value as the original.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    // Null removes the variable, which is a different case from setting it to an empty text.
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

private:
  // No value means the variable was absent before the test, so the destructor unsets it instead of
  // setting it empty.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(AppHandle, ConfigFolderFollowsXdgThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/cfg", "/home/j", "/cfg/dev.avorane.launcher"},
      {nullptr, "/home/j", "/home/j/.config/dev.avorane.launcher"},
      {"", "/home/j", "/home/j/.config/dev.avorane.launcher"},
      {"relatif/cfg", "/home/j", "/home/j/.config/dev.avorane.launcher"},  // relative: ignored (XDG rule)
  };
  const AppHandle app(std::make_shared<stand_in::TestingBackend>());
  for (const Case& c : cases) {
    // Built anew for each case, so the variables are restored before the next case sets its own.
    Environment env;
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    const auto folder = app.config_dir();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, std::filesystem::path(c.expected)) << (c.xdg != nullptr ? c.xdg : "(absent)");
  }
}

}  // namespace
