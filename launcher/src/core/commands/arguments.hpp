// Reading a command's named arguments from the page's argument object.
//
// A missing key gives the reason "command {command} missing required key
// {key}" (an optional text is then none); a value of the wrong JSON type gives
// the JSON reader's reason. Either way the call's answer is the plain string
// "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace launcher_lib::arguments {

using Json = nlohmann::ordered_json;

// "command {command} missing required key {key}".
std::string missing(std::string_view command, std::string_view key);

// The answer for an argument that cannot be taken.
std::string invalid(std::string_view command, std::string_view key, std::string_view reason);

// The reason given by the strict JSON reader for `value` read as a string or
// a boolean, or the "invalid type" reason of a value that is not `expected`.
std::string reason_not(const Json& value, std::string_view expected);

// The value of `key`, or nothing when the key is absent (or `args` is not an
// object).
const Json* find(const Json& args, std::string_view key);

std::expected<std::string, std::string> text(const Json& args, std::string_view command, std::string_view key);
std::expected<bool, std::string> boolean(const Json& args, std::string_view command, std::string_view key);
// Absent or null: none.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& args, std::string_view command,
                                                                     std::string_view key);

}  // namespace launcher_lib::arguments
