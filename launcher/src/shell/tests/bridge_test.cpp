/*
 * Checks the text protocol between the page and the program: reading a call, wiping its message,
 * deciding where it may go and writing the answer. A message is first parsed into an id, a command
 * and arguments, then routed by the page's address and the window's permissions, and the result
 * returns as JSON text under the same id. The tests call these functions directly on texts,
 * without a window, and the routing test takes its permissions from the launcher's own context.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "shell/launcher_context.hpp"

namespace {

using namespace launcher_lib::shell;

TEST(BridgeProtocol, CallsAreReadStrictly) {
  const auto call = parse_call(R"({"id":7,"command":"open_link","args":{"link":"site"}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->command, "open_link");
  EXPECT_EQ(call->args, (Json{{"link", "site"}}));

  // Missing and null arguments both read as an empty object, so a command can look up members
  // without first testing for null.
  for (const char* bare : {R"({"id":1,"command":"overview"})", R"({"id":1,"command":"overview","args":null})"}) {
    const auto read = parse_call(bare);
    ASSERT_TRUE(read) << bare;
    EXPECT_EQ(read->args, Json::object()) << bare;
  }

  struct Case {
    const char* message;
    const char* error;
  };
  // The checks run from the outside in: the message must be an object, then have a whole number as
  // id, then a text as command, then an object as arguments. "1" and 1.5 both count as having no
  // id.
  const Case refused[] = {
      {"pas du json", "message du pont illisible"},
      {"[1]", "message du pont illisible"},
      {R"({"command":"overview"})", "message du pont sans numéro"},
      {R"({"id":"1","command":"overview"})", "message du pont sans numéro"},
      {R"({"id":1.5,"command":"overview"})", "message du pont sans numéro"},
      {R"({"id":1})", "message du pont sans commande"},
      {R"({"id":1,"command":3})", "message du pont sans commande"},
      {R"({"id":1,"command":"x","args":[1]})", "arguments du pont invalides"},
      {R"({"id":1,"command":"x","args":"a"})", "arguments du pont invalides"},
  };
  for (const Case& c : refused) {
    const auto read = parse_call(c.message);
    ASSERT_FALSE(read) << c.message;
    EXPECT_EQ(read.error(), c.error) << c.message;
  }
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// `levels` arrays or objects one inside the other, the innermost holding 1.
std::string nested(std::size_t levels, bool objects) {
  return objects ? repeated(R"({"a":)", levels) + "1" + repeated("}", levels)
                 : repeated("[", levels) + "1" + repeated("]", levels);
}

TEST(BridgeProtocol, AMessageNestedDeeperThanAnyCallIsRefusedUnread) {
  // The message's own object is the first level, its arguments the second.
  const auto with_args = [](const std::string& args) { return R"({"id":11,"command":"nope","args":)" + args + "}"; };
  // Far past the bound, so the refusal has to come from the count of levels and not from some
  // later limit.
  const std::size_t deep = 100'000;
  // Two levels are already taken by the message and its `args` object. If the bound were 64,
  // `inner` would be 62, and 1 + 1 + 62 lands exactly on it, while `inner + 1` gives 65 and is
  // refused.
  const std::size_t inner = kMaxCallDepth - 2;  // what the arguments may hold at the bound
  struct Case {
    const char* name;
    std::string message;
    bool read;
  };
  // In the escaped quotes case the text holds an escaped quote, an escaped backslash and another
  // escaped quote before the brackets, then an escaped backslash just before the real closing
  // quote. A scan that misjudged one of them would count the brackets as levels, or miss the end
  // of the text.
  const Case cases[] = {
      {"deep lists", with_args(R"({"a":)" + nested(deep, false) + R"(,"b":1})"), false},
      {"deep objects", with_args(R"({"a":)" + nested(deep, true) + "}"), false},
      {"deep lists, unclosed", with_args(R"({"a":)" + repeated("[", deep)), false},
      {"deep outside the arguments", R"({"id":11,"command":"nope","x":)" + nested(deep, false) + "}", false},
      {"at the bound", with_args(R"({"a":)" + nested(inner, false) + "}"), true},
      {"one past the bound", with_args(R"({"a":)" + nested(inner + 1, false) + "}"), false},
      {"objects at the bound", with_args(R"({"a":)" + nested(inner, true) + "}"), true},
      {"objects one past the bound", with_args(R"({"a":)" + nested(inner + 1, true) + "}"), false},
      // Brackets inside a text are no nesting, whatever escapes come before them.
      {"brackets in a text", with_args(R"({"t":")" + repeated("[{", deep) + R"("})"), true},
      {"escaped quotes in a text", with_args(R"({"t":"\"\\\")" + repeated("[", deep) + R"(\\"})"), true},
      {"closings in a text do not lower the depth",
       with_args(R"({"t":")" + repeated("]}", deep) + R"(","a":)" + nested(inner + 1, false) + "}"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto call = parse_call(c.message);
    EXPECT_EQ(call.has_value(), c.read);
    // Too deep and not JSON share one error, so the caller can't tell the two apart.
    if (!call) { EXPECT_EQ(call.error(), "message du pont illisible"); }
  }
  const auto text = parse_call(with_args(R"({"t":"a\"[\\"})"));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->args["t"], "a\"[\\");
}

TEST(BridgeProtocol, ATakenCallLeavesItsMessageWiped) {
  // The password makes the first message long enough to live on the heap, and the second is one
  // that fails to parse: the wipe has to happen on both paths.
  for (std::string message : {std::string(R"({"id":2,"command":"connect","args":{"username":"Modo","password":)"
                                          R"("un mot de passe assez long pour le tas"}})"),
                              std::string("pas du json, mot de passe compris")}) {
    // A separate copy for the checks and failure texts, since take_call empties `message` itself.
    const std::string sent = message;
    // Buffer and capacity are noted before the call, because afterwards the string is empty and
    // its size no longer tells how far the secret reached.
    const char* const storage = message.data();
    const std::size_t capacity = message.capacity();
    const auto call = take_call(message);
    EXPECT_EQ(call.has_value(), sent.starts_with("{")) << sent;
    if (call) { EXPECT_EQ(call->args["password"], "un mot de passe assez long pour le tas"); }
    // The same buffer, still ours, holds zeros only.
    ASSERT_EQ(message.data(), storage);
    EXPECT_TRUE(message.empty());
    // Covers the whole capacity and the terminator, not just the former size, so bytes left behind
    // the end of the text would be found too.
    EXPECT_TRUE(std::all_of(storage, storage + capacity + 1, [](char c) { return c == '\0'; })) << sent;
  }
}

TEST(BridgeProtocol, AnswersCarryTheValueAsJsonText) {
  // The answer is JSON whose `json` member is itself a text holding JSON, so the value has to be
  // parsed a second time.
  const Json ok = Json::parse(reply_text(3, true, Json{{"installDir", "/jeu"}, {"version", "0.4.0"}}));
  EXPECT_EQ(ok["id"], 3);
  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(Json::parse(ok["json"].get<std::string>()), (Json{{"installDir", "/jeu"}, {"version", "0.4.0"}}));
  // Member order is kept (the page reads the overview in order).
  EXPECT_EQ(ok["json"], R"({"installDir":"/jeu","version":"0.4.0"})");

  const Json error = Json::parse(reply_text(4, false, "commande non autorisée : x"));
  EXPECT_EQ(error["ok"], false);
  EXPECT_EQ(Json::parse(error["json"].get<std::string>()), "commande non autorisée : x");

  // A text with bytes that are not UTF-8 is answered, not thrown on.
  const Json replaced = Json::parse(reply_text(5, true,
                                               std::string("a\xFF"
                                                           "b")));
  // The byte FF becomes U+FFFD, written EF BF BD. The literals are split because a hex escape
  // takes every hex digit after it, and "b" is one.
  EXPECT_EQ(Json::parse(replaced["json"].get<std::string>()),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(BridgeProtocol, RoutesByPageAndPermission) {
  // Routing looks at the address, the window label and the permissions only, so an empty asset
  // table is enough.
  Context context = launcher_context(AssetTable{});
  const char* page = "avorane://localhost/index.html";
  struct Case {
    const char* page;
    const char* command;
    Route route;
  };
  // Names match exactly, so "Overview" is refused. The two refused shell operations are real ones
  // that the launcher doesn't grant. A foreign or empty page address is refused even for a granted
  // command.
  const Case cases[] = {
      {page, "overview", Route::Command},
      {page, "shell:window_close", Route::Shell},
      {page, "shell:window_toggle_maximize", Route::Refused},
      {page, "Overview", Route::Refused},
      {page, "shell:event_emit", Route::Refused},
      {page, "secret", Route::Refused},
      {"https://ailleurs.example/", "overview", Route::Refused},
      {"", "overview", Route::Refused},
  };
  for (const Case& c : cases) { EXPECT_EQ(route_call(context, c.page, c.command).route, c.route) << c.page << " " << c.command; }
  // The page is judged separately from the command: a foreign page gets its own message although
  // "overview" is granted.
  EXPECT_EQ(route_call(context, "https://ailleurs.example/", "overview").refusal, "appel refusé : page hors de l'application");
  EXPECT_EQ(route_call(context, page, "secret").refusal, "commande non autorisée : secret");

  // The grant is per window label.
  context.window.label = "autre";
  EXPECT_EQ(route_call(context, page, "overview").route, Route::Refused);
}

// The same rule that AppHandle::emit applies, tested here on the function alone.
TEST(BridgeProtocol, EventNames) {
  for (const char* name : {"maj", "a-b", "x/y:z_0"}) EXPECT_TRUE(valid_event_name(name)) << name;
  for (const char* name : {"", " ", "maj!", "é", "a.b"}) EXPECT_FALSE(valid_event_name(name)) << name;
}

}  // namespace
