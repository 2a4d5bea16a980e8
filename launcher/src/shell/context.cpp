#include "shell/context.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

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
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) {
                          const auto lower = [](char c) {
                              return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                          };
                          return lower(a) == lower(b);
                      });
}

}  // namespace

AssetTable AssetTable::from_files(std::span<const EmbeddedFile> files) {
    AssetTable table;
    for (const EmbeddedFile& file : files) table.add(std::string(file.key), Asset{file.bytes, false, {}});
    return table;
}

void AssetTable::add(std::string key, Asset asset) {
    assets_.insert_or_assign(std::move(key), std::move(asset));
}

void AssetTable::set_script_hashes(std::vector<std::string> global,
                                   std::map<std::string, std::vector<std::string>, std::less<>> per_page) {
    global_hashes_ = std::move(global);
    page_hashes_ = std::move(per_page);
}

const Asset* AssetTable::find(std::string_view key) const {
    const auto found = assets_.find(key);
    return found == assets_.end() ? nullptr : &found->second;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    const Asset* asset = find(key);
    if (asset == nullptr) return std::nullopt;
    if (!asset->brotli) return std::string(asset->stored);
    return brotli_decompress(asset->stored);
}

std::vector<std::pair<std::string_view, std::string_view>> AssetTable::list() const {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    out.reserve(assets_.size());
    for (const auto& [key, asset] : assets_) out.emplace_back(key, asset.stored);
    std::ranges::sort(out);
    return out;
}

std::vector<std::string> AssetTable::script_hashes(std::string_view page_key) const {
    std::vector<std::string> out = global_hashes_;
    if (const auto found = page_hashes_.find(page_key); found != page_hashes_.end()) {
        out.insert(out.end(), found->second.begin(), found->second.end());
    }
    return out;
}

std::optional<std::string> Context::refusal(std::string_view command, std::string_view window_label) const {
    const auto grant = std::ranges::find_if(
        permissions, [&](const CommandGrant& entry) { return entry.command == command; });
    if (grant == permissions.end() ||
        std::ranges::find(grant->windows, window_label) == grant->windows.end()) {
        return fmt::format("commande non autorisée : {}", command);
    }
    return std::nullopt;
}

std::optional<std::string> brotli_decompress(std::string_view stored) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::string out;
    std::array<std::uint8_t, 65536> buffer{};
    std::size_t available_in = stored.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(stored.data());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        result =
            BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // Trailing bytes after the stream's end make it invalid too.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return out;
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
        if (ends_with_ci(key, entry.extension)) return entry.type;
    }
    return "application/octet-stream";
}

std::string policy_with_hashes(std::string_view policy, std::span<const std::string> hashes) {
    if (hashes.empty()) return std::string(policy);
    std::string extra;
    for (const std::string& hash : hashes) extra += " " + hash;
    std::vector<std::string> directives;
    bool found = false;
    std::size_t start = 0;
    while (start <= policy.size()) {
        const std::size_t end = std::min(policy.find(';', start), policy.size());
        std::string directive(trim(policy.substr(start, end - start)));
        if (!directive.empty()) {
            const std::string_view name = std::string_view(directive).substr(0, directive.find(' '));
            if (name == "script-src") {
                directive += extra;
                found = true;
            }
            directives.push_back(std::move(directive));
        }
        start = end + 1;
    }
    if (!found) directives.push_back("script-src" + extra);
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
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string start_url(const WindowConfig& window) { return fmt::format("{}/{}", kOrigin, window.start_page); }

AssetResponse serve_asset(const Context& context, std::string_view url) {
    url = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
    if (!is_own_uri(url)) {
        return AssetResponse{404, {}, "text/plain", "adresse hors de l'application", std::nullopt};
    }
    std::string_view raw = url.substr(kOrigin.size());
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = valid_utf8(percent_decode(raw));
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                                std::string("/index.html")};
    for (const std::string& key : candidates) {
        const Asset* asset = context.assets.find(key);
        if (asset == nullptr) continue;
        std::optional<std::string> body = context.assets.get(key);
        if (!body) continue;  // a broken stream counts as absent
        AssetResponse response;
        response.key = key;
        response.mime_type = asset->mime_type.empty() ? std::string(mime_type_for(key)) : asset->mime_type;
        response.body = std::move(*body);
        if (response.mime_type == "text/html") {
            const std::vector<std::string> hashes = context.assets.script_hashes(key);
            response.content_security_policy = policy_with_hashes(context.content_security_policy, hashes);
        }
        return response;
    }
    return AssetResponse{
        500, {}, "text/plain", fmt::format("ressource introuvable : /{}", path), std::nullopt};
}

}  // namespace launcher_lib::shell
