/*
 * Decides which commands a window may call, and turns page addresses into embedded files with
 * their security policy. Capability references go through resolve_permissions, whose allow and
 * deny lists Context::refusal then consults, using window_matches for the window labels. For an
 * address, serve_asset checks the origin, decodes the path and tries several keys in order against
 * the asset table. An HTML result gets its policy from two passes of policy_with_hashes, scripts
 * first and then styles. No function here keeps state between calls.
 */
#include "shell/context.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>

#include "common/utf8.hpp"

namespace launcher_lib::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or malformed escape such as "%2" or "%zz" is kept as it stands. Decoding is a
    // single pass: "%2541" becomes "%41", not "A". The result can hold arbitrary bytes, which is
    // why serve_asset passes it through valid_utf8.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The text with each byte that does not begin a well-formed sequence replaced
// by U+FFFD.
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = common::utf8_sequence(text.substr(i)).length;
    if (length == 0) {
      out += common::kReplacementCharacter;
      // Only one byte is skipped, so the next one can start a sequence of its own: the bytes FF 41
      // become U+FFFD followed by "A".
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Blank text ends here, so the second search is sure to find a character. The result is a view
  // into the caller's text.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  // The iterator arithmetic below would step before the start of a shorter text. Only ASCII
  // letters are folded.
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

}  // namespace

bool window_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with one backtracking point for the last "*".
  std::size_t p = 0;
  std::size_t l = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first takes no characters, and resume marks where its match ends. Each later
      // mismatch gives it one more: for "a*b" and "acbb", resume goes from 1 to 2 to 3, and the
      // final "b" then matches the end of the label.
      star = p++;
      resume = l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The label is used up, so only stars, which may match nothing, can be left in the pattern: "a*"
  // accepts "a", while "a?" does not.
  return p == pattern.size();
}

std::optional<std::string> Context::refusal(std::string_view command, std::string_view window_label, bool own_page) const {
  const auto granted = [&](const std::vector<CommandGrant>& list) {
    // Only the first entry of a command is looked at. That is enough for lists from
    // resolve_permissions, which hold one entry per command with its window patterns merged.
    const auto entry = std::ranges::find_if(list, [&](const CommandGrant& grant) { return grant.command == command; });
    return entry != list.end() &&
           std::ranges::any_of(entry->windows, [&](const std::string& pattern) { return window_matches(pattern, window_label); });
  };
  // A denial wins over a grant: a command allowed for "*" and denied for "main" is refused in
  // "main" but works in "settings". A command in neither list is refused.
  if (!own_page || !granted(permissions.allowed) || granted(permissions.denied)) {
    return fmt::format("commande non autorisée : {}", command);
  }
  return std::nullopt;
}

std::vector<PermissionManifest> shell_manifests() {
  struct Module {
    std::string_view key;
    std::vector<std::string_view> operations;
  };
  const Module modules[] = {
      {"shell:event", {kEventEmit, kEventListen, kEventUnlisten}},
      {"shell:window", {kWindowClose, kWindowMinimize, kWindowStartDragging, kWindowToggleMaximize}},
  };
  std::vector<PermissionManifest> out;
  for (const Module& module : modules) {
    PermissionManifest manifest;
    manifest.key = std::string(module.key);
    // The cut below relies on each operation being named after its module. For "shell:window" the
    // prefix is "window_", so 6 + 7 = 13 characters are dropped; substr would throw on a shorter
    // name.
    const std::string prefix = std::string(module.key.substr(module.key.find(':') + 1)) + "_";
    for (std::string_view operation : module.operations) {
      // "shell:window_start_dragging" -> "start-dragging"
      std::string name(operation.substr(operation.find(':') + 1 + prefix.size()));
      std::ranges::replace(name, '_', '-');
      manifest.permissions.push_back({"allow-" + name, {std::string(operation)}, {}});
      manifest.permissions.push_back({"deny-" + name, {}, {std::string(operation)}});
      // The default set collects the allow permissions only; the deny ones have to be asked for by
      // name.
      manifest.default_set.push_back("allow-" + name);
    }
    out.push_back(std::move(manifest));
  }
  return out;
}

std::expected<ResolvedPermissions, std::string> resolve_permissions(std::span<const PermissionManifest> manifests,
                                                                    const Capability& capability) {
  // The maps merge what several permissions say about one command, and they give the resolved
  // lists a fixed order, sorted by command.
  std::map<std::string, std::vector<std::string>> allowed;
  std::map<std::string, std::vector<std::string>> denied;
  const auto add = [&](std::map<std::string, std::vector<std::string>>& into, const std::string& command) {
    std::vector<std::string>& windows = into[command];
    for (const std::string& pattern : capability.windows) {
      // Two permissions can name the same command, so a pattern already present is not added
      // again.
      if (std::ranges::find(windows, pattern) == windows.end()) windows.push_back(pattern);
    }
  };
  for (const std::string& reference : capability.permissions) {
    // "<key>:<identifier>" for a shell manifest, the bare identifier for
    // the application's (the first manifest).
    const std::size_t colon = reference.rfind(':');
    // The split is at the last colon because a key contains one itself: "shell:window:allow-close"
    // gives "shell:window" and "allow-close".
    const std::string_view key = colon == std::string::npos ? std::string_view() : std::string_view(reference).substr(0, colon);
    const std::string_view identifier =
        colon == std::string::npos ? std::string_view(reference) : std::string_view(reference).substr(colon + 1);
    const PermissionManifest* manifest = nullptr;
    for (const PermissionManifest& candidate : manifests) {
      // Without a key, the comparison of addresses picks the first manifest whatever its own key
      // is. The loop does not stop at a match, so the last manifest with a given key counts.
      if (key.empty() ? &candidate == manifests.data() : candidate.key == key) manifest = &candidate;
    }
    const Permission* permission = nullptr;
    if (manifest != nullptr) {
      for (const Permission& candidate : manifest->permissions) {
        if (candidate.identifier == identifier) permission = &candidate;
      }
    }
    // An unknown key ends here as well, since permission then stays null. One bad reference fails
    // the whole capability, and no partial list is returned.
    if (permission == nullptr) return std::unexpected(fmt::format("permission inconnue : {}", reference));
    for (const std::string& command : permission->allow) add(allowed, command);
    for (const std::string& command : permission->deny) add(denied, command);
  }
  ResolvedPermissions resolved;
  for (auto& [command, windows] : allowed) resolved.allowed.push_back({command, std::move(windows)});
  for (auto& [command, windows] : denied) resolved.denied.push_back({command, std::move(windows)});
  return resolved;
}

std::string_view mime_type_for(std::string_view key) {
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Entry, 12> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
  }};
  for (const Entry& entry : kTypes) {
    // The dot is part of each suffix, so "/data.json" does not match ".js", and "/LOGO.PNG" is
    // still found as image/png.
    if (ends_with_ci(key, entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

// Adding 'sha256-A' to script-src in "default-src 'self'; img-src data:" gives "default-src
// 'self'; img-src data:; script-src 'self' 'sha256-A'". If script-src is already there, the hash
// goes at its end and default-src plays no part.
std::string policy_with_hashes(std::string_view policy, std::string_view directive_name, std::span<const std::string> hashes) {
  if (hashes.empty()) return std::string(policy);
  std::string extra;
  for (const std::string& hash : hashes) extra += " " + hash;
  std::vector<std::string> directives;
  std::string fallback;  // default-src's sources (none without it), which an absent directive takes
  bool found = false;
  std::size_t start = 0;
  while (start <= policy.size()) {
    // The last directive needs no semicolon: min turns a failed search into the end of the text,
    // and start then passes the size and ends the loop. Empty pieces, as after a trailing
    // semicolon, are dropped.
    const std::size_t end = std::min(policy.find(';', start), policy.size());
    std::string directive(trim(policy.substr(start, end - start)));
    if (!directive.empty()) {
      const std::size_t name_end = std::min(directive.find(' '), directive.size());
      const std::string_view name = std::string_view(directive).substr(0, name_end);
      // The fallback keeps its leading space, so it can be joined directly to a directive name.
      // Both tests on name come before extra is appended, because name is a view into directive
      // and appending may move that text.
      if (name == "default-src") fallback = directive.substr(name_end);
      if (name == directive_name) {
        directive += extra;
        found = true;
      }
      directives.push_back(std::move(directive));
    }
    start = end + 1;
  }
  // A new directive replaces default-src for its kind, so it starts with the
  // sources default-src gave that kind.
  if (!found) directives.push_back(std::string(directive_name) + fallback + extra);
  std::string out;
  for (const std::string& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive;
  }
  return out;
}

bool is_own_uri(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  const std::string_view rest = uri.substr(kOrigin.size());
  // A matching prefix is not enough: the origin must end there, or a longer host name or a port
  // after it would count as the application's own.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string start_url(const WindowConfig& window) { return fmt::format("{}/{}", kOrigin, window.start_page); }

AssetResponse serve_asset(const Context& context, std::string_view url) {
  // The query and fragment are cut before decoding, so an encoded "%3F" stays part of the file
  // name.
  url = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
  if (!is_own_uri(url)) { return AssetResponse{404, {}, "text/plain", "adresse hors de l'application", std::nullopt}; }
  std::string_view raw = url.substr(kOrigin.size());
  // One trailing slash is dropped so that "/docs/" and "/docs" try the same keys. The root "/"
  // becomes empty and is given index.html below.
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = valid_utf8(percent_decode(raw));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // For "/docs" the keys are "/docs", "/docs.html", "/docs/index.html" and "/index.html". The last
  // one means an unknown path, even a missing image, is answered with the start page as HTML.
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                              std::string("/index.html")};
  for (const std::string& key : candidates) {
    std::optional<std::string> body = context.assets.get(key);
    if (!body) continue;  // absent, or a broken stream, which counts as absent
    AssetResponse response;
    response.key = key;
    // The type follows the key that was found, not the address asked for; the page hashes below
    // are looked up by the same key.
    response.mime_type = std::string(mime_type_for(key));
    response.body = std::move(*body);
    if (response.mime_type == "text/html") {
      const std::string with_scripts =
          policy_with_hashes(context.content_security_policy, "script-src", context.assets.script_hashes(key));
      // The second pass starts from the result of the first, so the policy carries both kinds of
      // hashes. Other file types are sent without a policy.
      response.content_security_policy = policy_with_hashes(with_scripts, "style-src", context.assets.style_hashes(key));
    }
    return response;
  }
  // Reached only when "/index.html" itself is absent or does not decompress, since it is tried for
  // each path.
  return AssetResponse{500, {}, "text/plain", fmt::format("ressource introuvable : /{}", path), std::nullopt};
}

}  // namespace launcher_lib::shell
