/*
 * Routes each page call by name through a constant table to a function that reads its arguments,
 * runs the command and answers through the call's responder. Quick commands run on the calling
 * thread; the others become coroutines detached on the state's runtime, which own the application
 * handle, the state and the call until they have answered. Arguments are checked before a command
 * starts, and a bad one rejects the call with a plain string, while a command's own failure is
 * sent as a serialized error object. A compile-time check ties the table to the list of commands
 * the shell grants the page.
 */
#include "core/commands/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "api/secret.hpp"
#include "core/account/account.hpp"
#include "core/account/play.hpp"
#include "core/account/purchase.hpp"
#include "core/commands/arguments.hpp"
#include "core/commands/commands.hpp"
#include "core/commands/install_dir_change.hpp"
#include "core/commands/update_command.hpp"
#include "core/log.hpp"
#include "core/startup/state.hpp"
#include "music/music.hpp"
#include "news/news.hpp"
#include "shell/launcher_context.hpp"
#include "shop/shop.hpp"
#include "voters/voters.hpp"
#include "world/world.hpp"

namespace launcher_lib {

namespace {

using shell::AppHandle;
using shell::Invocation;
using StatePtr = std::shared_ptr<LauncherState>;

// A command run to completion on the calling thread.
using InlineBody = void (*)(const AppHandle& app, const StatePtr& state, Invocation& call);
// A command run as a task on the runtime; it answers the call when it ends.
using TaskBody = boost::asio::awaitable<void> (*)(AppHandle app, StatePtr state, Invocation call);

// Exactly one of the two functions is set in a row: invoke_handler tests run_inline and otherwise
// calls run_task without looking at it.
struct CommandEntry {
  std::string_view name;
  InlineBody run_inline = nullptr;
  TaskBody run_task = nullptr;
};

void run_overview(const AppHandle&, const StatePtr& state, Invocation& call) { call.respond.resolve(overview(*state)); }

void run_open_link(const AppHandle&, const StatePtr& state, Invocation& call) {
  const shell::Json* value = arguments::find(call.args, "link");
  if (value == nullptr) {
    // The missing-key reason is wrapped in the general form, as arguments.cpp does for the other
    // types: "invalid args `link` for command `open_link`: command open_link missing required key
    // link".
    call.respond.reject(arguments::invalid("open_link", "link", arguments::missing("open_link", "link")));
    return;
  }
  auto link = Link::deserialize(*value);
  if (!link) {
    call.respond.reject(arguments::invalid("open_link", "link", link.error()));
    return;
  }
  answer(call.respond, open_link(*state, *link));
}

void run_open_install_dir(const AppHandle&, const StatePtr& state, Invocation& call) {
  answer(call.respond, open_install_dir(*state));
}

// `update` starts its task here and answers at once.
void run_update(const AppHandle& app, const StatePtr& state, Invocation& call) {
  auto full = arguments::boolean(call.args, "update", "full");
  if (!full) {
    call.respond.reject(full.error());
    return;
  }
  answer(call.respond, start_update(app, state, *full));
}

// The parameters are taken by value because the coroutine outlives the invoke_handler call that
// made it. The awaitable is given a name before it is awaited, here and in the tasks below, so
// that no temporary has to live through the co_await expression.
boost::asio::awaitable<void> run_choose_install_dir(AppHandle app, StatePtr state, Invocation call) {
  auto command = choose_install_dir(std::move(app), std::move(state));
  answer(call.respond, co_await std::move(command));
}

boost::asio::awaitable<void> run_connect(AppHandle, StatePtr state, Invocation call) {
  auto username = arguments::text(call.args, "connect", "username");
  // The password is moved out of the page's arguments, never copied: its
  // storage goes to the secret, which wipes it.
  std::expected<api::Secret, std::string> password = std::unexpected(std::string());
  shell::Json* given = nullptr;
  // Looked up by hand because arguments::find gives a pointer to const, and the text has to be
  // changed in place to be moved out and wiped.
  if (call.args.is_object()) {
    const auto found = call.args.find("password");
    if (found != call.args.end()) given = &*found;
  }
  if (given != nullptr && given->is_string()) {
    auto& text = given->get_ref<std::string&>();
    password = api::Secret(std::move(text));
    api::wipe(text);  // a short text is copied by the move, not handed over
  } else {
    // Taking error() directly relies on text() failing, which it does here: the key is absent or
    // its value is not a string.
    password = std::unexpected(arguments::text(call.args, "connect", "password").error());
  }
  auto remember = arguments::boolean(call.args, "connect", "remember");
  // Rejections wait until all three arguments have been read, so a bad username does not leave the
  // password text behind in the arguments. When several are wrong, the page hears of the first in
  // the order username, password, remember.
  if (!username) co_return call.respond.reject(username.error());
  if (!password) co_return call.respond.reject(password.error());
  if (!remember) co_return call.respond.reject(remember.error());
  auto command = connect(std::move(state), std::move(*username), std::move(*password), *remember);
  answer(call.respond, co_await std::move(command));
}

boost::asio::awaitable<void> run_restore(AppHandle, StatePtr state, Invocation call) {
  auto command = restore(std::move(state));
  answer(call.respond, co_await std::move(command));
}

boost::asio::awaitable<void> run_disconnect(AppHandle, StatePtr state, Invocation call) {
  auto command = disconnect(std::move(state));
  answer(call.respond, co_await std::move(command));
}

// A play command: its one optional argument, then the play step of its seat.
template <Seat seat>
boost::asio::awaitable<void> run_play(AppHandle app, StatePtr state, Invocation call) {
  // An absent or null "langue" is accepted as none; only a value of another type rejects the call.
  // The seat supplies the command name used in that message.
  auto langue = arguments::optional_text(call.args, seat_command(seat), "langue");
  if (!langue) co_return call.respond.reject(langue.error());
  // Decided at compile time for each seat. Only the beta command needs the application handle; the
  // other seats share play_seat.
  if constexpr (seat == Seat::Beta) {
    auto command = play_beta(std::move(app), std::move(state), std::move(*langue));
    answer(call.respond, co_await std::move(command));
  } else {
    auto command = play_seat(std::move(state), seat, std::move(*langue));
    answer(call.respond, co_await std::move(command));
  }
}

// The site's feeds: no argument, no lock, no session.
boost::asio::awaitable<void> run_news(AppHandle, StatePtr state, Invocation call) {
  // The state is not moved away here, unlike in the account commands: this frame keeps it, and
  // with it the HTTP client and the addresses, alive until the command has ended. The other feeds
  // do the same.
  auto command = news::command(state->http, state->endpoints.site);
  answer(call.respond, co_await std::move(command));
}

boost::asio::awaitable<void> run_playlist(AppHandle, StatePtr state, Invocation call) {
  auto command = music::command(state->http, state->endpoints.site);
  answer(call.respond, co_await std::move(command));
}

boost::asio::awaitable<void> run_shop(AppHandle, StatePtr state, Invocation call) {
  auto command = shop::command(state->http, state->endpoints.api);
  answer(call.respond, co_await std::move(command));
}

boost::asio::awaitable<void> run_world(AppHandle, StatePtr state, Invocation call) {
  // The local handle stays in the coroutine frame across the await, so the logger passed as *log
  // remains valid while the command runs. run_voters relies on this too.
  auto log = logger();
  auto command = world::command(state->http, state->endpoints.api, *log);
  answer(call.respond, co_await std::move(command));
}

boost::asio::awaitable<void> run_voters(AppHandle, StatePtr state, Invocation call) {
  auto log = logger();
  auto command = voters::command(state->http, state->endpoints.api, *log);
  answer(call.respond, co_await std::move(command));
}

boost::asio::awaitable<void> run_buy(AppHandle, StatePtr state, Invocation call) {
  auto pack = arguments::text(call.args, "buy", "pack");
  if (!pack) co_return call.respond.reject(pack.error());
  auto terms = arguments::boolean(call.args, "buy", "terms");
  if (!terms) co_return call.respond.reject(terms.error());
  // The value of terms is passed on as given: false is a valid argument at this point, and what it
  // means is left to buy.
  auto command = buy(std::move(state), std::move(*pack), *terms);
  answer(call.respond, co_await std::move(command));
}

// Adding a command takes three changes: a row here, a higher array size and the name in
// shell::kLauncherCommands. A row beyond the stated size does not compile, and a name missing from
// the other list stops the build at the assertion below.
constexpr std::array<CommandEntry, 18> kCommands = {{
    {"overview", run_overview, nullptr},
    {"update", run_update, nullptr},
    {"open_link", run_open_link, nullptr},
    {"open_install_dir", run_open_install_dir, nullptr},
    {"choose_install_dir", nullptr, run_choose_install_dir},
    {"restore", nullptr, run_restore},
    {"connect", nullptr, run_connect},
    {"disconnect", nullptr, run_disconnect},
    {"play", nullptr, run_play<Seat::Player>},
    {"play_moderator", nullptr, run_play<Seat::Moderator>},
    {"play_animator", nullptr, run_play<Seat::Animator>},
    {"play_beta", nullptr, run_play<Seat::Beta>},
    {"news", nullptr, run_news},
    {"playlist", nullptr, run_playlist},
    {"shop", nullptr, run_shop},
    {"world", nullptr, run_world},
    {"voters", nullptr, run_voters},
    {"buy", nullptr, run_buy},
}};

// The shell grants the page the commands of its own list, and knows nothing
// of this table: both must hold the same names, each once.
constexpr bool same_commands(std::span<const CommandEntry> table, std::span<const std::string_view> granted) {
  if (table.size() != granted.size()) return false;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (std::ranges::count(granted, table[i].name) != 1) return false;
    // The count above cannot see a name repeated in the table itself. With the table {a, a} and
    // the list {a, b}, the sizes agree and each "a" is found once in the list; only this loop
    // notices that "b" has no row.
    for (std::size_t j = 0; j < i; ++j)
      if (table[j].name == table[i].name) return false;
  }
  return true;
}
static_assert(same_commands(kCommands, shell::kLauncherCommands),
              "the dispatcher's commands and those the shell grants the page (shell/launcher_context.hpp) differ");

// The pointer refers to the constant table, so it stays valid for the whole run. Null means that
// the name is no command.
const CommandEntry* find_command(std::string_view name) noexcept {
  for (const CommandEntry& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

}  // namespace

void answer(shell::Responder& respond, error::Result<shell::Json> result) {
  if (result) {
    respond.resolve(std::move(*result));
  } else {
    respond.reject(std::move(result).error().serialize());
  }
}

void answer(shell::Responder& respond, error::Result<void> result) {
  if (result) {
    // A command with nothing to return still has to settle the page's call, so it resolves with
    // JSON null.
    respond.resolve(shell::Json(nullptr));
  } else {
    respond.reject(std::move(result).error().serialize());
  }
}

shell::Json unknown_command(std::string_view name) {
  shell::Json error = shell::Json::object();
  error["kind"] = "error";
  error["message"] = "commande inconnue : " + std::string(name);
  return error;
}

bool invoke_handler(const AppHandle& app, Invocation& call) {
  const CommandEntry* command = find_command(call.command);
  if (command == nullptr) return false;
  // Moved only after the name was found, which is what leaves the caller's call intact when the
  // result is false. From here on this function owns the call and must see that it is answered.
  Invocation taken = std::move(call);
  StatePtr state = app.state<LauncherState>();
  if (!state) {
    // Commands reach the dispatcher only once the set-up hook has made the state.
    taken.respond.reject(shell::Json{{"kind", "error"}, {"message", "état du lanceur indisponible"}});
    // True although the command did not run: the call has been answered, and the caller must not
    // answer it again.
    return true;
  }
  if (command->run_inline != nullptr) {
    command->run_inline(app, state, taken);
  } else {
    // The runtime is fetched before the next statement moves the state into the task; reading it
    // through the pointer inside that call could find the pointer already emptied.
    runtime::Runtime& runtime = state->runtime();
    runtime.detach(command->run_task(app, std::move(state), std::move(taken)));
  }
  return true;
}

}  // namespace launcher_lib
