// The shell's own commands that run inside the dispatcher: `overview`,
// `open_link` and `open_install_dir`, with the link targets.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/startup/state.hpp"
#include "error/launcher_error.hpp"

namespace launcher_lib {

using Json = nlohmann::ordered_json;

// The invitation address of the game's community chat.
inline constexpr std::string_view kCommunityInvite = "https://discord.gg/avorane-fr";

// A target of `open_link`, written in JSON as its name.
class Link {
public:
  enum class Target : std::uint8_t { Site, Discord, Signup, Account, Vote, Launcher, Terms };

  // Implicit: a Link is its target.
  constexpr Link(Target target) noexcept : target_(target) {}
  constexpr Target target() const noexcept { return target_; }
  std::string_view name() const noexcept;

  // A name ("site", "discord", "signup", "account", "vote", "launcher",
  // "terms", compared exactly), or an object whose one member is a name with
  // the value null; else the reader's reason.
  static std::expected<Link, std::string> deserialize(const Json& value);

  bool operator==(const Link&) const = default;

private:
  Target target_;
};

// The address a link opens; {site} has no trailing "/". "launcher" is the
// download address of the last record's launcher notice, else the site.
std::string link_address(Link link, const Endpoints& endpoints, const update::Progress& last);

// `overview`: consumes the after-update flag (finishing a self-update's
// hand-over on the first call that sees it), then gives {"update": last
// record, "installDir": folder as text, "version": "0.4.0"}.
Json overview(LauncherState& state);

// `open_link`: opens the link's address with the system opener.
error::Result<void> open_link(LauncherState& state, Link link);

// `open_install_dir`: creates the installation folder (with its parents) and
// opens it with the system opener.
error::Result<void> open_install_dir(LauncherState& state);

}  // namespace launcher_lib
