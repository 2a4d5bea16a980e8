#include "core/commands/arguments.hpp"

#include "common/json_reader.hpp"

namespace launcher_lib::arguments {

namespace {

// The value's JSON text, as the strict reader reads it. The readers here take
// texts and booleans only, and the strict reader refuses a list or an object
// by its opening bracket alone: their contents are not written out, so a
// deeply nested value from the page costs no recursion here.
std::string text_of(const Json& value) {
  if (value.is_array()) return "[]";
  if (value.is_object()) return "{}";
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <class T>
std::expected<T, std::string> read_as(const Json& value) {
  auto read = common::json::read<T>(text_of(value));
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

template <class T>
std::expected<T, std::string> take(const Json& args, std::string_view command, std::string_view key) {
  const Json* value = find(args, key);
  if (value == nullptr) return std::unexpected(invalid(command, key, missing(command, key)));
  auto read = read_as<T>(*value);
  if (!read) return std::unexpected(invalid(command, key, read.error()));
  return read;
}

}  // namespace

std::string missing(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

std::string reason_not(const Json& value, std::string_view expected) {
  const std::string text = text_of(value);
  common::json::detail::Parser parser(text);
  parser.invalid_type(expected);
  return parser.take_error().message;
}

const Json* find(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

std::expected<std::string, std::string> text(const Json& args, std::string_view command, std::string_view key) {
  return take<std::string>(args, command, key);
}

std::expected<bool, std::string> boolean(const Json& args, std::string_view command, std::string_view key) {
  return take<bool>(args, command, key);
}

std::expected<std::optional<std::string>, std::string> optional_text(const Json& args, std::string_view command,
                                                                     std::string_view key) {
  const Json* value = find(args, key);
  if (value == nullptr) return std::optional<std::string>();
  auto read = read_as<std::optional<std::string>>(*value);
  if (!read) return std::unexpected(invalid(command, key, read.error()));
  return read;
}

}  // namespace launcher_lib::arguments
