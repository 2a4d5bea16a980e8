// The fixed description of the application that the window backend needs
// before it opens anything: the window, the page assets, the content security
// policy and the command permissions. Built once, read-only afterwards.
//
// Nothing here includes GTK or WebKit.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "distribution/version.hpp"
#include "shell/assets.hpp"

namespace launcher_lib::shell {

// The application's private scheme and the origin its pages live under.
inline constexpr std::string_view kScheme = "avorane";
inline constexpr std::string_view kOrigin = "avorane://localhost";

// The shell's own operations, checked against the permission list like the
// core's commands. They never reach the command dispatcher.
inline constexpr std::string_view kEventListen = "shell:event_listen";
inline constexpr std::string_view kEventUnlisten = "shell:event_unlisten";
// The page's own event emission: the shell has it, the launcher grants it to
// no window.
inline constexpr std::string_view kEventEmit = "shell:event_emit";
inline constexpr std::string_view kWindowClose = "shell:window_close";
inline constexpr std::string_view kWindowMinimize = "shell:window_minimize";
inline constexpr std::string_view kWindowStartDragging = "shell:window_start_dragging";
// Asked by the page's drag handling on a double click; the launcher grants it
// to no window (its window is not maximizable), so it is always refused.
inline constexpr std::string_view kWindowToggleMaximize = "shell:window_toggle_maximize";

// The one window of the application.
struct WindowConfig {
  std::string label = "main";
  std::string title = "Avorane";
  std::string start_page = "index.html";  // relative to kOrigin
  int width = 1200;                       // inner size, logical pixels
  int height = 700;
  bool centered = true;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = true;
  bool closable = true;
  bool decorations = false;
  // A page whose web process ends is loaded again; when the process ends
  // again before that page has loaded, or this soon after, the application
  // ends as when the window is closed.
  std::chrono::milliseconds page_crash_again = std::chrono::seconds(5);
  // Shown until the page draws itself: the page's own background (its
  // ":root" in ui/launcher.css, which a test compares).
  std::string background = "#05070c";
};

// One entry of the resolved permission list: the command (or shell operation)
// may be called by pages of the application's own scheme (never a remote
// address) in windows whose label matches one of `windows` (glob patterns:
// "*" any run of characters, "?" one character).
struct CommandGrant {
  std::string command;
  std::vector<std::string> windows;
};

// One permission of a manifest: it allows or denies the commands it names.
struct Permission {
  std::string identifier;  // "allow-connect", "deny-window-close", ...
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// A permission manifest: the application's own, or one of the shell's
// modules. Permissions are referred to as "<key>:<identifier>", or by their
// bare identifier for the application's manifest.
struct PermissionManifest {
  std::string key;
  std::vector<Permission> permissions;
  std::vector<std::string> default_set;  // identifiers of this manifest
};

// What a set of windows is granted.
struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;      // label patterns
  std::vector<std::string> permissions;  // references, as above
};

// The list the check uses: allowed and denied commands, sorted by name.
struct ResolvedPermissions {
  std::vector<CommandGrant> allowed;
  std::vector<CommandGrant> denied;
};

// Resolves the capability against the manifests: every granted permission
// adds its allowed commands (and its denied ones) with the capability's
// window patterns; entries of one command are merged. An unknown reference
// is an error.
std::expected<ResolvedPermissions, std::string> resolve_permissions(std::span<const PermissionManifest> manifests,
                                                                    const Capability& capability);

// The shell's built-in manifests, one per module ("shell:event",
// "shell:window"): an allow and a deny permission for each of the module's
// operations and a default set of all the allow permissions. The launcher
// grants none of the default sets.
std::vector<PermissionManifest> shell_manifests();

// True when `label` matches the glob `pattern`.
bool window_matches(std::string_view pattern, std::string_view label);

struct PackageInfo {
  std::string name;
  distribution::Version version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

// An icon as raw 8-bit RGBA rows.
struct Icon {
  int width = 0;
  int height = 0;
  std::string_view rgba;
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;  // the one window
  AssetTable assets;
  // The content security policy as written ("directive sources; ...").
  // Served pages get their script hashes added to script-src.
  std::string content_security_policy;
  std::string frontend_folder;            // build setting: the folder embedded as `assets`
  std::vector<std::string> bundle_icons;  // file names, in the icons folder
  PackageInfo package;
  Icon window_icon;  // the default window icon (none when empty)
  PermissionManifest app_manifest;
  std::vector<PermissionManifest> shell_manifests;
  Capability capability;
  ResolvedPermissions permissions;

  // The refusal text when `command` may not be called from the window
  // labelled `window_label` (`own_page`: the caller is a page of the
  // application's own origin); nothing when the call may go on.
  std::optional<std::string> refusal(std::string_view command, std::string_view window_label, bool own_page = true) const;
};

// The media type served for a key, from its extension.
std::string_view mime_type_for(std::string_view key);

// The policy with `hashes` appended to its directive `directive_name`
// ("script-src", "style-src"). A policy without that directive gets it, with
// the sources of its default-src first, so what default-src allowed stays
// allowed.
std::string policy_with_hashes(std::string_view policy, std::string_view directive_name, std::span<const std::string> hashes);

// What the asset server answers for one URL of the application's scheme.
struct AssetResponse {
  int status = 200;  // 200, or 500 when no asset serves the path
  std::string key;   // the asset served (empty on 500)
  std::string mime_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // HTML answers only
};

// Serves a request: cuts the query and fragment, removes the origin and one
// trailing "/", percent-decodes (invalid UTF-8 becomes U+FFFD), then looks up
// the path, the path + ".html", the path + "/index.html" and "/index.html".
AssetResponse serve_asset(const Context& context, std::string_view url);

// True when `uri` is a page of the application's own origin.
bool is_own_uri(std::string_view uri);

// The address the window opens on: the origin, "/" and the start page.
std::string start_url(const WindowConfig& window);

}  // namespace launcher_lib::shell
