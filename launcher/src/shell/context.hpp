// The fixed description of the application that the window backend needs
// before it opens anything: the window, the page assets, the content security
// policy and the command permissions. Built once, read-only afterwards.
//
// Nothing here includes GTK or WebKit.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/embedded.hpp"

namespace launcher_lib::shell {

// The application's private scheme and the origin its pages live under.
inline constexpr std::string_view kScheme = "avorane";
inline constexpr std::string_view kOrigin = "avorane://localhost";

// The shell's own operations, checked against the permission list like the
// core's commands. They never reach the command dispatcher.
inline constexpr std::string_view kEventListen = "shell:event_listen";
inline constexpr std::string_view kEventUnlisten = "shell:event_unlisten";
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
};

// One stored asset: the bytes as compiled into the program, either the file
// itself or one Brotli stream of it.
struct Asset {
    std::string_view stored;
    bool brotli = false;
    std::string mime_type;  // empty: chosen from the key's extension
};

// The page assets, keyed by "/" + the path relative to the front-end folder.
// Keys are compared exactly. Immutable once the context is built; lookups
// need no lock.
class AssetTable {
  public:
    AssetTable() = default;
    // Every file as it is (not compressed), with its key.
    static AssetTable from_files(std::span<const EmbeddedFile> files);

    void add(std::string key, Asset asset);
    // The hashes that go into script-src of every HTML page, and each HTML
    // page's own inline hashes.
    void set_script_hashes(std::vector<std::string> global,
                           std::map<std::string, std::vector<std::string>, std::less<>> per_page);

    // The file's bytes (decompressed when stored as Brotli), or nothing when
    // the key is absent or its stream does not decompress.
    std::optional<std::string> get(std::string_view key) const;
    const Asset* find(std::string_view key) const;
    // Every (key, stored bytes) pair, sorted by key.
    std::vector<std::pair<std::string_view, std::string_view>> list() const;
    // The global script hashes followed by the page's own.
    std::vector<std::string> script_hashes(std::string_view page_key) const;
    std::size_t size() const { return assets_.size(); }

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept {
            return std::hash<std::string_view>{}(key);
        }
    };
    std::unordered_map<std::string, Asset, Hash, std::equal_to<>> assets_;
    std::vector<std::string> global_hashes_;
    std::map<std::string, std::vector<std::string>, std::less<>> page_hashes_;
};

// One entry of the resolved permission list: the command (or shell operation)
// may be called by pages of the application's own scheme in windows whose
// label is one of `windows`.
struct CommandGrant {
    std::string command;
    std::vector<std::string> windows;
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowConfig window;
    AssetTable assets;
    // The content security policy as written ("directive sources; ...").
    // Served pages get their script hashes added to script-src.
    std::string content_security_policy;
    std::vector<CommandGrant> permissions;  // sorted by command

    // The refusal text when `command` may not be called from the window
    // labelled `window_label`; nothing when the call may go on.
    std::optional<std::string> refusal(std::string_view command, std::string_view window_label) const;
};

// Decompresses one Brotli stream; nothing when it is not a valid stream.
std::optional<std::string> brotli_decompress(std::string_view stored);

// The media type served for a key, from its extension.
std::string_view mime_type_for(std::string_view key);

// The policy with `hashes` appended to its script-src directive (added as a
// directive when the policy has none).
std::string policy_with_hashes(std::string_view policy, std::span<const std::string> hashes);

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
