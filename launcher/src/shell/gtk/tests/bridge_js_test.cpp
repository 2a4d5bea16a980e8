// The page side of the bridge (bridge.js) in JavaScriptCore, the web view's
// own engine, with a stand-in message channel and document: no display.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>
#include <string>

#include "shell/gtk/bridge_script.hpp"

namespace {

using Json = nlohmann::json;

// The page's world as the bridge sees it: `sent` holds the posted messages,
// `pending` their answers to settle, `mousedown` the document's listener.
constexpr const char* kWorld = R"JS(
var window = globalThis;
var location = { protocol: "avorane:" };
var sent = [];
var pending = [];
var mousedown = null;
var console = { error() {} };
var document = { addEventListener(type, listener) { if (type === "mousedown") mousedown = listener; } };
window.webkit = { messageHandlers: { avorane: { postMessage(text) {
  sent.push(JSON.parse(text));
  return new Promise((resolve, reject) => pending.push({ resolve, reject }));
} } } };
var results = {};
function keep(name, promise) {
  promise.then((value) => { results[name] = { resolved: value }; },
               (error) => { results[name] = { rejected: error }; });
}
function answer(index, reply) { pending[index].resolve(reply); }
function press(attribute, button, detail) {
  mousedown({ button, detail, preventDefault() {},
              target: { hasAttribute: (name) => name === attribute } });
}
)JS";

class BridgeScript : public ::testing::Test {
protected:
  void SetUp() override { load("avorane:"); }
  void TearDown() override {
    if (context_ != nullptr) g_object_unref(context_);
  }

  void load(const std::string& protocol) {
    if (context_ != nullptr) g_object_unref(context_);
    context_ = jsc_context_new();
    run(kWorld);
    run("location.protocol = " + Json(protocol).dump() + ";");
    run(std::string(launcher_lib::shell::gtk::bridge_script()));
  }

  // Runs a script (promise jobs included) and gives its value as JSON.
  Json run(const std::string& script) {
    // The returned value is a reference of ours to release, while the exception below stays the
    // context's own.
    JSCValue* value = jsc_context_evaluate(context_, script.c_str(), static_cast<gssize>(script.size()));
    if (JSCException* exception = jsc_context_get_exception(context_); exception != nullptr) {
      // Recorded without stopping the test; the exception is then cleared so that the next script
      // does not report it again.
      ADD_FAILURE() << jsc_exception_get_message(exception) << " in: " << script;
      jsc_context_clear_exception(context_);
    }
    Json out;
    if (value != nullptr) {
      // A value with no JSON form, such as undefined, leaves `out` null, which is why tests ask
      // for `typeof` or a comparison in the script instead.
      if (char* json = jsc_value_to_json(value, 0); json != nullptr) {
        out = Json::parse(json, nullptr, false);
        g_free(json);
      }
      g_object_unref(value);
    }
    return out;
  }

  JSCContext* context_ = nullptr;
};

TEST_F(BridgeScript, InvokeSendsOneCallAndSettlesWithTheAnswer) {
  run(R"(keep("ok", __AVORANE__.invoke("overview", { a: 1 })); keep("bare", __AVORANE__.invoke("news"));)");
  // Ids count from 1 and `pending` from 0, so answer(0) settles id 1. A call without arguments is
  // sent with an empty object.
  EXPECT_EQ(run("sent"), Json::parse(R"([{"id":1,"command":"overview","args":{"a":1}},
                                          {"id":2,"command":"news","args":{}}])"));
  run(R"(answer(0, { id: 1, ok: true, json: '{"x":[1,"é"]}' });)");
  run(R"(answer(1, { id: 2, ok: false, json: '{"kind":"error","message":"m"}' });)");
  EXPECT_EQ(run("results.ok"), Json::parse(R"({"resolved":{"x":[1,"é"]}})"));
  EXPECT_EQ(run("results.bare"), Json::parse(R"({"rejected":{"kind":"error","message":"m"}})"));
}

TEST_F(BridgeScript, InvokeRejectsWhatIsNotItsAnswer) {
  // The first three calls are sent as ids 1 to 3: one gets an answer with id 99, one an answer
  // without its json, and one a refusal from the channel itself. The number used as a name and the
  // cyclic argument fail before anything is posted.
  run(R"(
        keep("other id", __AVORANE__.invoke("a"));
        keep("no json", __AVORANE__.invoke("b"));
        keep("channel refused", __AVORANE__.invoke("c"));
        keep("not a name", __AVORANE__.invoke(42));
        keep("cycle", __AVORANE__.invoke("d", (() => { const o = {}; o.o = o; return o; })()));
        answer(0, { id: 99, ok: true, json: "1" });
        answer(1, { id: 2, ok: true });
        pending[2].reject(new Error("message du pont illisible"));
    )");
  EXPECT_EQ(run("results['other id']"), (Json{{"rejected", "réponse du pont invalide"}}));
  EXPECT_EQ(run("results['no json']"), (Json{{"rejected", "réponse du pont invalide"}}));
  EXPECT_EQ(run("results['channel refused']"), (Json{{"rejected", "message du pont illisible"}}));
  EXPECT_EQ(run("results['not a name']"), (Json{{"rejected", "commande invalide"}}));
  // The text of this error is the engine's own, so only its being a string is checked.
  EXPECT_TRUE(run("results.cycle.rejected").is_string());
  EXPECT_EQ(run("sent.length"), 3);  // nothing sent for the last two
}

TEST_F(BridgeScript, ListenStandsOnceTheShellAgreesAndUnlistens) {
  run(R"(
        var got = [];
        keep("listen", __AVORANE__.listen("maj", (payload) => got.push(payload)));
        __AVORANE__.__deliver("maj", '{"n":0}');  // registered before the shell answers
        answer(0, { id: 1, ok: true, json: "null" });
    )");
  EXPECT_EQ(run("sent[0]"), Json::parse(R"({"id":1,"command":"shell:event_listen","args":{"event":"maj"}})"));
  EXPECT_EQ(run("typeof results.listen.resolved"), "function");
  // An event nobody listens to and a payload that is not JSON both leave `got` alone, and neither
  // may throw out of __deliver, as run() would record a failure.
  run(R"(__AVORANE__.__deliver("maj", '{"n":1}'); __AVORANE__.__deliver("autre", '{"n":9}');
           __AVORANE__.__deliver("maj", "pas du json");)");
  EXPECT_EQ(run("got"), Json::parse(R"([{"n":0},{"n":1}])"));

  // The promise resolves to the function that cancels the subscription; the second call must not
  // send another unlisten.
  run("results.listen.resolved(); results.listen.resolved();");  // twice: one cancellation
  EXPECT_EQ(run("sent.slice(1)"), Json::parse(R"([{"id":2,"command":"shell:event_unlisten","args":{"event":"maj"}}])"));
  run(R"(__AVORANE__.__deliver("maj", '{"n":2}');)");
  EXPECT_EQ(run("got.length"), 2);
}

// Since the shell never agreed to the subscription, dropping the handler is purely local: `sent`
// keeps its one message and no unlisten follows.
TEST_F(BridgeScript, RefusedSubscriptionDropsItsHandler) {
  run(R"(
        var got = 0;
        keep("listen", __AVORANE__.listen("maj", () => { got += 1; }));
        answer(0, { id: 1, ok: false, json: '"commande non autorisée : shell:event_listen"' });
    )");
  EXPECT_EQ(run("results.listen"), (Json{{"rejected", "commande non autorisée : shell:event_listen"}}));
  run(R"(__AVORANE__.__deliver("maj", "{}");)");
  EXPECT_EQ(run("got"), 0);
  EXPECT_EQ(run("sent.length"), 1);
}

TEST_F(BridgeScript, WindowOperationsAndDragRegions) {
  run("__AVORANE__.window.close(); __AVORANE__.window.minimize(); __AVORANE__.window.startDragging();");
  // The last argument is the event's click count: 1 starts a drag, 2 toggles the maximised state.
  run(R"(
        press("data-avorane-drag-region", 0, 1);   // drag
        press("data-avorane-drag-region", 0, 2);   // double click: maximise toggle
        press("data-avorane-drag-region", 2, 1);   // other button: nothing
        press("class", 0, 1);                       // not a drag region: nothing
    )");
  // Three direct calls and two of the four presses give five messages, in that order.
  EXPECT_EQ(run("sent.map((m) => m.command)"),
            Json::parse(R"(["shell:window_close","shell:window_minimize","shell:window_start_dragging",
                              "shell:window_start_dragging","shell:window_toggle_maximize"])"));
  EXPECT_EQ(run("__AVORANE__.dragRegionAttribute"), "data-avorane-drag-region");
}

TEST_F(BridgeScript, GlobalIsFixedAndOnlyOnTheApplicationsPages) {
  // The assignment may throw or be ignored; either way the type must stay "object" and not become
  // "number".
  EXPECT_EQ(run(R"((() => { try { window.__AVORANE__ = 1; } catch (e) {} return typeof window.__AVORANE__; })())"), "object");
  EXPECT_EQ(run("Object.isFrozen(__AVORANE__) && Object.isFrozen(__AVORANE__.window)"), true);
  // Injected twice into the same document: the first stays.
  run("var first = window.__AVORANE__;");
  run(std::string(launcher_lib::shell::gtk::bridge_script()));
  EXPECT_EQ(run("window.__AVORANE__ === first"), true);

  // On another protocol the script must leave no trace: neither the global nor a mousedown
  // listener.
  load("https:");
  EXPECT_EQ(run("typeof window.__AVORANE__"), "undefined");
  EXPECT_EQ(run("mousedown === null"), true);
}

}  // namespace
