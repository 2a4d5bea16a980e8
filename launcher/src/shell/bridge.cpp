#include "shell/bridge.hpp"

#include <algorithm>
#include <utility>

#include "common/wipe.hpp"

namespace launcher_lib::shell {

namespace {

// Whether the text opens more than `limit` lists or objects one inside the
// other, brackets inside its strings aside. One pass, no recursion: nlohmann
// copies a nested value recursively while it builds it, so a deep message
// must be turned away before it is parsed. What is not well-formed is left
// to the parser.
bool nested_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::expected<BridgeCall, std::string> parse_call(std::string_view message) {
  if (nested_deeper_than(message, kMaxCallDepth)) return std::unexpected("message du pont illisible");
  Json parsed = Json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::unexpected("message du pont illisible");
  BridgeCall call;
  const auto id = parsed.find("id");
  if (id == parsed.end() || !id->is_number_integer()) return std::unexpected("message du pont sans numéro");
  call.id = id->get<std::int64_t>();
  const auto command = parsed.find("command");
  if (command == parsed.end() || !command->is_string()) return std::unexpected("message du pont sans commande");
  call.command = command->get<std::string>();
  const auto args = parsed.find("args");
  if (args != parsed.end() && !args->is_null()) {
    if (!args->is_object()) return std::unexpected("arguments du pont invalides");
    call.args = std::move(*args);  // moved, not copied: no second copy of a password to release
  }
  return call;
}

std::expected<BridgeCall, std::string> take_call(std::string& message) {
  auto call = parse_call(message);
  common::wipe(message);
  return call;
}

std::string reply_text(std::int64_t id, bool ok, const Json& value) {
  Json reply = Json::object();
  reply["id"] = id;
  reply["ok"] = ok;
  // Invalid UTF-8 in a text is replaced rather than thrown on.
  reply["json"] = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool valid_event_name(std::string_view event) {
  return !event.empty() && std::ranges::all_of(event, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' ||
           c == '_';
  });
}

Routing route_call(const Context& context, std::string_view page_uri, std::string_view command) {
  if (!is_own_uri(page_uri)) return {Route::Refused, "appel refusé : page hors de l'application"};
  if (auto refused = context.refusal(command, context.window.label)) return {Route::Refused, std::move(*refused)};
  return {command.starts_with("shell:") ? Route::Shell : Route::Command, {}};
}

}  // namespace launcher_lib::shell
