// The launcher's own application context: its identity, its one window, the
// content security policy, the permission manifests and grant, the icons,
// and the page's files as the build embedded them from ui/.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "shell/assets.hpp"
#include "shell/context.hpp"

namespace launcher_lib::shell {

// The host of the site's built-in address; the policy admits media from its
// origin. Fixed at build time: a site address set through the environment
// does not change the policy.
inline constexpr std::string_view kSiteHost = "www.avorane.fr";
// The local address media may also come from.
inline constexpr std::string_view kLocalMediaOrigin = "http://127.0.0.1:5590";
// The two origins of the command channel, admitted by connect-src.
inline constexpr std::string_view kChannelOrigins = "avorane-ipc: http://avorane-ipc.localhost";

// The 18 commands of the core, sorted by name: those the page is granted.
// The core's dispatcher checks at compile time that its table holds exactly
// these names.
inline constexpr std::array<std::string_view, 18> kLauncherCommands{
    "buy",       "choose_install_dir",
    "connect",   "disconnect",
    "news",      "open_install_dir",
    "open_link", "overview",
    "play",      "play_animator",
    "play_beta", "play_moderator",
    "playlist",  "restore",
    "shop",      "update",
    "voters",    "world",
};
std::span<const std::string_view> launcher_commands();

// The page's files (generated from ui/ at build time).
AssetTable page_assets();

// The content security policy of the launcher's page, before the script
// hashes are added.
std::string launcher_policy();

// The application's own permission manifest: "allow-" and "deny-" for each
// command, "_" written "-".
PermissionManifest launcher_manifest();

// The grant of the window "main": the 18 commands, subscribing to an event
// and cancelling it, closing, minimising and dragging the window.
Capability launcher_capability();

// The whole context, with `assets` as its page.
Context launcher_context(AssetTable assets);

}  // namespace launcher_lib::shell
