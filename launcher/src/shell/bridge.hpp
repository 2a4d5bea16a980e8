// The page bridge's protocol, without any window system: the page posts
// {id, command, args} as JSON text and is answered once with
// {id, ok, json}, where `json` is the JSON text of the reply (ok true) or of
// the error value (ok false).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/context.hpp"

namespace launcher_lib::shell {

struct BridgeCall {
  std::int64_t id = 0;
  std::string command;
  Json args = Json::object();
};

// The deepest nesting of lists and objects a message may have, its own object
// being the first level: the page's calls use two or three.
inline constexpr std::size_t kMaxCallDepth = 32;

// Reads one message of the page; the error text when it is not a call. A
// message nested deeper than kMaxCallDepth is refused before anything is
// built of it.
std::expected<BridgeCall, std::string> parse_call(std::string_view message);
// The same, then wipes the message's storage: a call may carry the player's
// password, which the arguments then hold alone.
std::expected<BridgeCall, std::string> take_call(std::string& message);

// The answer to a call, as JSON text.
std::string reply_text(std::int64_t id, bool ok, const Json& value);

// Event names: non-empty, letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view event);

// Where a call goes once the page and the permission list have been checked.
enum class Route { Refused, Shell, Command };
struct Routing {
  Route route = Route::Refused;
  std::string refusal;  // the error text when refused
};

// Only a page of the application's own origin may call; the command must be
// granted to the window. Names starting with "shell:" are the shell's own.
Routing route_call(const Context& context, std::string_view page_uri, std::string_view command);

}  // namespace launcher_lib::shell
