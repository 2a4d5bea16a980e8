/*
 * Sends named commands with JSON arguments through the dispatcher and checks the exact answers the
 * page receives. Each test first makes a state in a temporary folder, then calls a command and
 * looks at three parts of the answer: whether the name was handled, whether it succeeded, and the
 * value. Programs are not really started: the fixture's opener records the commands it is given,
 * and its backend supplies the folder dialog's answer. Argument errors must come before any
 * effect, so some tests also check that the opener was left alone. The last tests follow the first
 * overview after a self-update, which leaves a start signal next to the bundle.
 */
#include "core/commands/dispatcher.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/commands/arguments.hpp"
#include "core/commands/commands.hpp"
#include "core/tests/fixture.hpp"
#include "update/self_update/siblings.hpp"

namespace launcher_lib {
namespace {

namespace fs = std::filesystem;
using shell::Json;

using test::Answer;

class DispatcherTest : public ::testing::Test, protected test::CoreFixture {
protected:
  // A command that takes no arguments gets an empty object, not null.
  Answer call(std::string command, Json args = Json::object()) {
    return test::dispatch(app, std::move(command), std::move(args));
  }
};

TEST_F(DispatcherTest, NamesAreComparedExactly) {
  make_state(temp / "Avorane");
  // Wrong case, a trailing space, the empty name and a bare prefix must all miss: names are
  // neither trimmed nor folded, and a prefix does not match.
  for (const char* name : {"Overview", "overview ", "OPEN_LINK", "", "unknown", "update_"}) {
    SCOPED_TRACE(name);
    // The responder does nothing, since an unhandled invocation is judged by the return value and
    // by the command still being in place for the caller.
    shell::Invocation invocation{name, Json::object(), shell::Responder([](bool, Json) {})};
    EXPECT_FALSE(invoke_handler(app, invocation));
    EXPECT_EQ(invocation.command, name);  // left with the caller
  }
  // A known name shows that the refusals above come from the names and not from a dispatcher that
  // handles nothing.
  EXPECT_TRUE(call("overview").handled);
}

TEST_F(DispatcherTest, ConnectTakesItsThreeArgumentsBeforeAnyStep) {
  make_state(temp / "Avorane");  // its site is never asked: the arguments fail first
  struct Case {
    Json args;
    std::string answer;
  };
  // Each row spoils a single argument, so the text must name that one. Braces holding only pairs
  // that start with a string become a JSON object, so the first row is
  // {"password":"p","remember":false}. A wrong value is quoted by kind: integer `5`, but string
  // "oui" in double quotes.
  const Case cases[] = {
      {{{"password", "p"}, {"remember", false}},
       "invalid args `username` for command `connect`: command connect missing required key username"},
      {{{"username", "léa"}, {"password", 5}, {"remember", false}},
       "invalid args `password` for command `connect`: invalid type: integer `5`, expected a string"},
      {{{"username", "léa"}, {"password", "p"}},
       "invalid args `remember` for command `connect`: command connect missing required key remember"},
      {{{"username", "léa"}, {"password", "p"}, {"remember", "oui"}},
       "invalid args `remember` for command `connect`: invalid type: string \"oui\", expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const Answer answer = call("connect", c.args);
    ASSERT_TRUE(answer.handled);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json(c.answer));
  }
}

TEST_F(DispatcherTest, APlayLanguageOfAnotherTypeIsRefusedFirst) {
  make_state(temp / "Avorane");
  // The four commands share the check, and only the command's name differs in the text. It comes
  // before the play step, or the answer would be not_ready, as in the inner loop.
  for (const char* command : {"play", "play_moderator", "play_animator", "play_beta"}) {
    const Answer answer = call(command, Json{{"langue", 5}});
    ASSERT_TRUE(answer.handled);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json(std::string("invalid args `langue` for command `") + command +
                                 "`: invalid type: integer `5`, expected a string"));
    // Absent or null: no language; the play step then finds nothing installed.
    for (const Json& args : {Json::object(), Json{{"langue", nullptr}}}) {
      const Answer played = call(command, args);
      EXPECT_FALSE(played.ok);
      EXPECT_EQ(played.value, error::LauncherError::not_ready().serialize());
    }
  }
}

TEST_F(DispatcherTest, ArgumentErrorsAreExactTexts) {
  make_state(temp / "Avorane");
  const std::string prefix = "invalid args `link` for command `open_link`: ";
  // The list in the error follows this fixed order, so adding or reordering a link changes the
  // expected text.
  const std::string variants = "expected one of `site`, `discord`, `signup`, `account`, `vote`, `launcher`, `terms`";
  struct Case {
    const char* name;
    Json args;
    std::string reason;
  };
  // A link may be a plain name or an object with that name as its one key and null as its value.
  // Hence the last two rows: two keys are refused, and so is a key whose value is not null. A null
  // in place of the whole argument object reads as a missing key, whereas a null link is a wrong
  // type.
  const Case cases[] = {
      {"missing", Json::object(), "command open_link missing required key link"},
      {"no argument object", Json(nullptr), "command open_link missing required key link"},
      {"other letter case", {{"link", "Site"}}, "unknown variant `Site`, " + variants},
      {"unknown name", {{"link", "shop"}}, "unknown variant `shop`, " + variants},
      {"a number", {{"link", 5}}, "invalid type: integer `5`, expected string or map"},
      {"null", {{"link", nullptr}}, "invalid type: null, expected string or map"},
      {"two members", {{"link", {{"site", nullptr}, {"vote", nullptr}}}}, "invalid value: map, expected map with a single key"},
      {"a member with a value", {{"link", {{"site", true}}}}, "invalid type: boolean `true`, expected unit variant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = call("open_link", c.args);
    ASSERT_TRUE(answer.handled);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json(prefix + c.reason));
  }
  // Counted over all rows: no refused argument reached the opener.
  EXPECT_TRUE(opener.calls().empty());
}

TEST_F(DispatcherTest, ArgumentReaders) {
  // One value of each kind, so that every reader can be given a right and a wrong one.
  const Json args = {{"s", "x"}, {"b", true}, {"n", 3}, {"z", nullptr}};
  EXPECT_EQ(arguments::text(args, "connect", "s"), "x");
  EXPECT_EQ(arguments::text(args, "connect", "missing"),
            std::unexpected("invalid args `missing` for command `connect`: command connect missing required key missing"));
  EXPECT_EQ(arguments::text(args, "connect", "n"),
            std::unexpected("invalid args `n` for command `connect`: invalid type: integer `3`, expected a string"));
  EXPECT_EQ(arguments::boolean(args, "buy", "b"), true);
  EXPECT_EQ(arguments::boolean(args, "buy", "s"),
            std::unexpected("invalid args `s` for command `buy`: invalid type: string \"x\", expected a boolean"));
  using OptionalText = std::expected<std::optional<std::string>, std::string>;
  // An absent key and a null both mean no value for the optional reader. Any other type is still
  // an error and is not quietly dropped.
  EXPECT_EQ(arguments::optional_text(args, "play", "langue"), OptionalText(std::nullopt));
  EXPECT_EQ(arguments::optional_text(args, "play", "z"), OptionalText(std::nullopt));
  EXPECT_EQ(arguments::optional_text(args, "play", "s"), OptionalText("x"));
  EXPECT_EQ(arguments::optional_text(args, "play", "b"),
            OptionalText(std::unexpect, "invalid args `b` for command `play`: invalid type: boolean `true`, expected a string"));
}

// An argument nested as deep as memory allows, built without recursion.
Json nested_value(std::size_t levels, bool objects) {
  // Builds from the inside out: with objects and two levels, 1 becomes {"a":1}, then
  // {"a":{"a":1}}. With zero levels the result is plain 1.
  Json value = 1;
  for (std::size_t i = 0; i < levels; ++i) {
    Json outer = objects ? Json::object() : Json::array();
    if (objects)
      outer["a"] = std::move(value);
    else
      outer.push_back(std::move(value));
    // Moved, not copied: copying would walk the whole nest again at every level, and recursively.
    value = std::move(outer);
  }
  return value;
}

TEST_F(DispatcherTest, ArgumentReadersRefuseANestedValueWithoutWritingItOut) {
  for (const bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "lists");
    Json args = Json::object();
    // Deep enough that a reader which wrote the value into its message by recursion could exhaust
    // the stack. The expected texts therefore name only the kind, map or sequence, and leave the
    // contents out, unlike the short values above.
    args["v"] = nested_value(300'000, objects);
    const std::string kind = objects ? "map" : "sequence";
    EXPECT_EQ(arguments::text(args, "connect", "v"),
              std::unexpected("invalid args `v` for command `connect`: invalid type: " + kind + ", expected a string"));
    EXPECT_EQ(arguments::boolean(args, "buy", "v"),
              std::unexpected("invalid args `v` for command `buy`: invalid type: " + kind + ", expected a boolean"));
    EXPECT_EQ(arguments::optional_text(args, "play", "v"),
              (std::expected<std::optional<std::string>, std::string>(
                  std::unexpect, "invalid args `v` for command `play`: invalid type: " + kind + ", expected a string")));
    // The reason alone, without the "invalid args" part, follows the same rule, so other callers
    // can use it on a nested value.
    EXPECT_EQ(arguments::reason_not(args["v"], "unit variant"), "invalid type: " + kind + ", expected unit variant");
  }
}

TEST_F(DispatcherTest, OpenLinkTargets) {
  const auto state = make_state(temp / "Avorane");
  const std::string site = "https://site.test";
  // The object form at the end must lead to the same address as the plain name "vote".
  const std::pair<Json, std::string> cases[] = {
      {"site", site},
      {"discord", std::string(kCommunityInvite)},
      {"signup", site + "/compte.html#inscription"},
      {"account", site + "/compte.html"},
      {"vote", site + "/compte.html#vote"},
      {"launcher", site},  // no notice in the last record
      {"terms", site + "/conditions-de-vente.html"},
      {{{"vote", nullptr}}, site + "/compte.html#vote"},
  };
  for (const auto& [link, address] : cases) {
    SCOPED_TRACE(link.dump());
    const Answer answer = call("open_link", {{"link", link}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, Json(nullptr));
    ASSERT_FALSE(opener.calls().empty());
    // The opener's list grows with every case, so only its last entry belongs to this one.
    EXPECT_EQ(opener.calls().back(), (Command{"xdg-open", {address}}));
  }
  // Pins the length of the invite, as the case above compares the constant only with itself.
  EXPECT_EQ(kCommunityInvite.size(), 29u);

  // What lock() returns lives until the end of this statement, so it is gone before the next
  // command runs. From here on "launcher" opens the address in the notice and no longer the site.
  state->update.lock()->progress.launcher = update::LauncherNotice{"0.5.0", "https://site.test/lanceur-0.5.0.dmg", true};
  EXPECT_TRUE(call("open_link", {{"link", "launcher"}}).ok);
  EXPECT_EQ(opener.calls().back(), (Command{"xdg-open", {"https://site.test/lanceur-0.5.0.dmg"}}));
}

TEST_F(DispatcherTest, TaskCommandsAnswerWhenTheyEnd) {
  make_state(temp / "P/Avorane");
  // The dialog's answer has to be set before the call, because the call gives its result only once
  // the command has ended. Closing the dialog without a choice is a success with null, not an
  // error.
  backend->answer_pick_folder(std::nullopt);
  Answer answer = call("choose_install_dir");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json(nullptr));

  // The chosen folder lies inside the current installation, temp / "P/Avorane", and is refused for
  // that reason. The unknown argument "ignored" raises no complaint.
  backend->answer_pick_folder(temp / "P/Avorane/game");
  answer = call("choose_install_dir", {{"ignored", 1}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, (Json{{"kind", "error"},
                                {"message",
                                 "Dossier d'installation impossible : choisissez un dossier hors de "
                                 "l'installation actuelle."}}));
}

TEST_F(DispatcherTest, AnOpenerThatCannotStartGivesTheLaunchError) {
  make_state(temp / "Avorane");
  // The opener's failure passes through as a launch error, so its fixed French opening stands
  // before the system's text even though a link was being opened.
  opener.fail_with(error::LauncherError::launch("No such file or directory (os error 2)"));
  const Answer answer = call("open_link", {{"link", "site"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            (Json{{"kind", "error"}, {"message", "Le jeu n'a pas pu être lancé : No such file or directory (os error 2)"}}));
}

TEST_F(DispatcherTest, OpenInstallDirCreatesTheFolderFirst) {
  make_state(temp / "games/Avorane");
  const Answer answer = call("open_install_dir");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json(nullptr));
  EXPECT_TRUE(fs::is_directory(temp / "games/Avorane"));
  // Compares the whole list, so a second call to the opener would fail the test too.
  EXPECT_EQ(opener.calls(), (std::vector<Command>{{"xdg-open", {(temp / "games/Avorane").string()}}}));
}

TEST_F(DispatcherTest, OpenInstallDirThatCannotBeMade) {
  // A plain file stands where the parent folder should be, so creating the folder fails whatever
  // rights the tests run with.
  testing::write_file(temp / "file", "x");
  make_state(temp / "file/Avorane");
  const Answer answer = call("open_install_dir");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value["kind"], "error");
  // Only the opening is compared, because the rest depends on the system's own error text.
  EXPECT_TRUE(answer.value["message"].get<std::string>().starts_with("Dossier d'installation impossible : "));
  EXPECT_TRUE(opener.calls().empty());
}

TEST(Opener, ArgumentsStartingWithADashAreNotOptions) {
  // A leading dash would make xdg-open read the path as an option; "./" in front keeps its meaning
  // and hides the dash. The address below has its dash further in and must stay as it is.
  EXPECT_EQ(open_command("-x/Avorane"), (Command{"xdg-open", {"./-x/Avorane"}}));
  EXPECT_EQ(open_command("https://a.test/-x"), (Command{"xdg-open", {"https://a.test/-x"}}));
}

TEST_F(DispatcherTest, OverviewAnswersTheRecordTheFolderAndTheVersion) {
  // The byte 0xff is never valid in UTF-8, though a Linux file name may contain it. JSON text
  // cannot hold it, so the answer carries U+FFFD in its place, the three bytes EF BF BD below.
  // Without that replacement dump() would throw.
  make_state(fs::path("/games/bad\xff/Avorane"));
  const Answer answer = call("overview");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value.dump(), R"({"update":{"phase":"checking","done":0,"total":0,"filesDone":0,"filesTotal":0,"speed":0,)"
                                 R"("etaSecs":null,"version":null,"message":null,"launcher":null,"beta":false},)"
                                 "\"installDir\":\"/games/bad\xEF\xBF\xBD/Avorane\",\"version\":\"0.4.0\"}");
}

TEST_F(DispatcherTest, OnlyTheFirstOverviewAfterASelfUpdateFinishesTheHandOver) {
  namespace relaunch = update::relaunch;
  // The bundle and the program inside it. The start signal is a file next to the bundle, with the
  // bundle's name plus ".demarre".
  const relaunch::SelfUpdate bundle{temp / "Avorane.app", temp / "Avorane.app/Contents/MacOS/avorane-launcher"};
  const fs::path signal = temp / "Avorane.app.demarre";
  test::LogCapture log(kLogTarget);
  const auto state = make_state(temp / "Avorane", bundle, /*after_update=*/true);

  EXPECT_TRUE(call("overview").ok);
  EXPECT_TRUE(fs::is_regular_file(signal));
  EXPECT_EQ(fs::file_size(signal), 0u);
  // One cleanup, given two paths: the ".ancien" one beside the bundle and the signal itself.
  EXPECT_EQ(cleanups, (decltype(cleanups){{temp / "Avorane.app.ancien", signal}}));
  EXPECT_EQ(log.count("info lanceur mis à jour version=0.4.0"), 1u);
  // The flag is used up by the first overview, which is what keeps the second from repeating the
  // hand-over.
  EXPECT_FALSE(state->after_update.copy());

  // Removing the signal by hand makes a second write visible: if the next overview ran the
  // hand-over again, the file would be back.
  fs::remove(signal);
  EXPECT_TRUE(call("overview").ok);
  EXPECT_FALSE(fs::exists(signal));
  EXPECT_EQ(cleanups.size(), 1u);
  EXPECT_EQ(log.count("lanceur mis à jour"), 1u);
}

TEST_F(DispatcherTest, AStartSignalThatCannotBeWrittenIsLogged) {
  namespace relaunch = update::relaunch;
  // The bundle's parent folder does not exist: the signal cannot be written.
  const relaunch::SelfUpdate bundle{temp / "gone/Avorane.app", temp / "gone/Avorane.app/Contents/MacOS/l"};
  test::LogCapture log(kLogTarget);
  make_state(temp / "Avorane", bundle, /*after_update=*/true);

  EXPECT_TRUE(call("overview").ok);
  // No signal, no cleanup: the ".ancien" path is left alone when the start could not be signalled.
  // The overview still succeeds, and the update is still logged after the warning.
  EXPECT_TRUE(cleanups.empty());
  EXPECT_EQ(log.count("warning signal de démarrage non écrit error=No such file or directory (os error 2)"), 1u);
  EXPECT_EQ(log.count("info lanceur mis à jour version=0.4.0"), 1u);
}

TEST_F(DispatcherTest, AfterASelfUpdateWithoutABundleNothingHappens) {
  test::LogCapture log(kLogTarget);
  // The flag is set but there is no bundle, so there is no place for a signal. The overview
  // answers as usual and even the update line is left out of the log.
  make_state(temp / "Avorane", std::nullopt, /*after_update=*/true);
  EXPECT_TRUE(call("overview").ok);
  EXPECT_TRUE(cleanups.empty());
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace launcher_lib
