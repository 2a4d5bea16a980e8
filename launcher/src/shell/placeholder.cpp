/*
 * Builds a context of fixed values around the placeholder files, with the grants listed directly
 * per command instead of resolved from manifests. placeholder_context hands its window's label to
 * launcher_permissions, which grants that one window the core's commands and the shell operations.
 */
#include "shell/placeholder.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace launcher_lib::shell {

namespace {

constexpr std::array<std::string_view, 18> kCommands{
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

constexpr std::array<std::string_view, 5> kShellOperations{
    kEventListen, kEventUnlisten, kWindowClose, kWindowMinimize, kWindowStartDragging,
};

}  // namespace

std::span<const std::string_view> launcher_commands() { return kCommands; }

std::vector<CommandGrant> launcher_permissions(std::string_view window_label) {
    std::vector<CommandGrant> grants;
    for (std::string_view command : kCommands)
        grants.push_back({std::string(command), {std::string(window_label)}});
    for (std::string_view operation : kShellOperations) {
        grants.push_back({std::string(operation), {std::string(window_label)}});
    }
    // The two groups were appended one after the other; sorting by command name merges them into a
    // single order.
    std::ranges::sort(grants, {}, &CommandGrant::command);
    return grants;
}

Context placeholder_context() {
    Context context;
    context.product_name = "Lanceur Avorane";
    context.version = "0.4.0";
    context.identifier = "dev.avorane.launcher";
    context.assets = AssetTable::from_files(placeholder_files());
    // With no media-src, media falls back to default-src, the page's own origin.
    context.content_security_policy =
        "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
        "connect-src 'self'";
    // The label comes from the context's own window, so the grants name the window it describes.
    context.permissions = launcher_permissions(context.window.label);
    return context;
}

}  // namespace launcher_lib::shell
