#include "shell/context.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/placeholder.hpp"

namespace {

using namespace launcher_lib::shell;

std::string brotli(std::string_view text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    std::size_t size = out.size();
    const bool done = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, text.size(),
                                            reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                            reinterpret_cast<std::uint8_t*>(out.data()));
    EXPECT_TRUE(done);
    out.resize(size);
    return out;
}

class Assets : public ::testing::Test {
  protected:
    void SetUp() override {
        compressed_ = brotli("body { color: red; }");
        context_.content_security_policy = "default-src 'self'; script-src 'self'; img-src 'self' data:";
        const auto plain = [](std::string_view text) { return Asset{text, false, {}}; };
        context_.assets.add("/index.html", plain("<p>accueil</p>"));
        context_.assets.add("/a.html", plain("<p>a</p>"));
        context_.assets.add("/b/index.html", plain("<p>b</p>"));
        context_.assets.add("/images/vip/vip-3.webp", plain("RIFF"));
        context_.assets.add("/été.txt", plain("chaud"));
        context_.assets.add("/\xEF\xBF\xBD.txt", plain("remplacé"));
        context_.assets.add("/launcher.css", Asset{compressed_, true, {}});
        context_.assets.add("/broken.js", Asset{"pas du brotli", true, {}});
        context_.assets.add("/data.bin", Asset{"x", false, "application/x-avorane"});
        context_.assets.set_script_hashes({"'sha256-A='", "'sha256-B='"}, {{"/index.html", {"'sha256-P='"}}});
    }

    std::string compressed_;
    Context context_;
};

TEST_F(Assets, PathsResolveWithTheirFallbacks) {
    struct Case {
        const char* url;
        const char* key;
    };
    const Case cases[] = {
        {"avorane://localhost", "/index.html"},
        {"avorane://localhost/", "/index.html"},
        {"avorane://localhost/index.html?x=1#haut", "/index.html"},
        {"avorane://localhost/images/vip/vip-3.webp#f", "/images/vip/vip-3.webp"},
        {"avorane://localhost/a", "/a.html"},
        {"avorane://localhost/b/", "/b/index.html"},
        {"avorane://localhost/images/vip", "/index.html"},  // a folder without a file of its own
        {"avorane://localhost/Index.html", "/index.html"},  // keys are case-sensitive
        {"avorane://localhost/%C3%A9t%C3%A9.txt", "/été.txt"},
        {"avorane://localhost/%FF.txt", "/\xEF\xBF\xBD.txt"},  // invalid UTF-8 becomes U+FFFD
        {"avorane://localhost/broken.js", "/index.html"},      // a stream that fails counts as absent
    };
    for (const Case& c : cases) {
        const AssetResponse response = serve_asset(context_, c.url);
        EXPECT_EQ(response.status, 200) << c.url;
        EXPECT_EQ(response.key, c.key) << c.url;
    }
}

TEST_F(Assets, AnswersCarryTypeBodyAndPolicy) {
    const AssetResponse page = serve_asset(context_, "avorane://localhost/index.html");
    EXPECT_EQ(page.mime_type, "text/html");
    EXPECT_EQ(page.body, "<p>accueil</p>");
    EXPECT_EQ(
        page.content_security_policy,
        "default-src 'self'; script-src 'self' 'sha256-A=' 'sha256-B=' 'sha256-P='; img-src 'self' data:");

    const AssetResponse other_page = serve_asset(context_, "avorane://localhost/a.html");
    EXPECT_EQ(other_page.content_security_policy,
              "default-src 'self'; script-src 'self' 'sha256-A=' 'sha256-B='; img-src 'self' data:");

    const AssetResponse style = serve_asset(context_, "avorane://localhost/launcher.css");
    EXPECT_EQ(style.mime_type, "text/css");
    EXPECT_EQ(style.body, "body { color: red; }");
    EXPECT_FALSE(style.content_security_policy);

    EXPECT_EQ(serve_asset(context_, "avorane://localhost/data.bin").mime_type, "application/x-avorane");
    EXPECT_EQ(serve_asset(context_, "avorane://localhost/images/vip/vip-3.webp").mime_type, "image/webp");
}

TEST_F(Assets, NothingToServe) {
    Context empty;
    const AssetResponse missing = serve_asset(empty, "avorane://localhost/rien/ici");
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(missing.mime_type, "text/plain");
    EXPECT_EQ(missing.body, "ressource introuvable : /rien/ici");

    for (const char* foreign :
         {"avorane://localhost.evil/index.html", "avorane://autre/index.html", "https://x/"}) {
        EXPECT_EQ(serve_asset(context_, foreign).status, 404) << foreign;
    }
}

TEST_F(Assets, TableReadsAndLists) {
    EXPECT_EQ(context_.assets.get("/launcher.css"), "body { color: red; }");
    EXPECT_FALSE(context_.assets.get("/broken.js"));
    EXPECT_FALSE(context_.assets.get("/absent"));
    const auto listed = context_.assets.list();
    ASSERT_EQ(listed.size(), context_.assets.size());
    EXPECT_TRUE(std::ranges::is_sorted(listed));
    const auto css = std::ranges::find(listed, std::string_view("/launcher.css"),
                                       &std::pair<std::string_view, std::string_view>::first);
    ASSERT_NE(css, listed.end());
    EXPECT_EQ(css->second, compressed_);  // the stored bytes, not the file
}

TEST(Brotli, StreamsMustBeWhole) {
    const std::string text(100000, 'a');
    const std::string stream = brotli(text);
    EXPECT_EQ(brotli_decompress(stream), text);
    EXPECT_EQ(brotli_decompress(brotli("")), "");
    EXPECT_FALSE(brotli_decompress(stream.substr(0, stream.size() / 2)));
    EXPECT_FALSE(brotli_decompress(stream + "reste"));
}

TEST(Policy, HashesGoToScriptSrc) {
    const std::vector<std::string> hashes{"'sha256-X='"};
    EXPECT_EQ(policy_with_hashes("default-src 'self'", hashes), "default-src 'self'; script-src 'sha256-X='");
    EXPECT_EQ(policy_with_hashes("script-src 'self';img-src data:", hashes),
              "script-src 'self' 'sha256-X='; img-src data:");
    EXPECT_EQ(policy_with_hashes("default-src 'self'", {}), "default-src 'self'");
}

TEST(Permissions, OnlyListedNamesForTheirWindow) {
    Context context;
    context.permissions = {{"connect", {"main"}}, {"overview", {"main"}}};
    EXPECT_FALSE(context.refusal("connect", "main"));
    EXPECT_EQ(context.refusal("connect", "autre"), "commande non autorisée : connect");
    EXPECT_EQ(context.refusal("Connect", "main"), "commande non autorisée : Connect");
    EXPECT_EQ(context.refusal("connect ", "main"), "commande non autorisée : connect ");
    EXPECT_EQ(context.refusal("", "main"), "commande non autorisée : ");
}

TEST(Permissions, LauncherListHoldsTheCommandsAndFiveShellOperations) {
    const auto grants = launcher_permissions();
    EXPECT_EQ(grants.size(), 23u);
    EXPECT_TRUE(std::ranges::is_sorted(grants, {}, &CommandGrant::command));
    for (const CommandGrant& grant : grants) EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
    const auto has = [&](std::string_view name) {
        return std::ranges::any_of(grants, [&](const CommandGrant& g) { return g.command == name; });
    };
    for (std::string_view command : launcher_commands()) EXPECT_TRUE(has(command)) << command;
    for (std::string_view operation :
         {kEventListen, kEventUnlisten, kWindowClose, kWindowMinimize, kWindowStartDragging}) {
        EXPECT_TRUE(has(operation)) << operation;
    }
    EXPECT_FALSE(has(kWindowToggleMaximize));
}

TEST(Placeholder, ContextServesThePage) {
    const Context context = placeholder_context();
    EXPECT_EQ(context.window.width, 1200);
    EXPECT_EQ(context.window.height, 700);
    EXPECT_EQ(context.window.title, "Avorane");
    EXPECT_FALSE(context.window.decorations);
    EXPECT_EQ(start_url(context.window), "avorane://localhost/index.html");

    const AssetResponse page = serve_asset(context, start_url(context.window));
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<script src=\"placeholder.js\"></script>"), std::string::npos);
    EXPECT_EQ(page.content_security_policy, context.content_security_policy);
    const AssetResponse script = serve_asset(context, "avorane://localhost/placeholder.js");
    EXPECT_EQ(script.key, "/placeholder.js");
    EXPECT_EQ(script.mime_type, "text/javascript");
    // Plain text only: the page never writes markup it was sent.
    EXPECT_EQ(script.body.find("innerHTML"), std::string::npos);
}

TEST(Uri, OwnOrigin) {
    for (const char* own : {"avorane://localhost", "avorane://localhost/", "avorane://localhost/a?b",
                            "avorane://localhost#x"}) {
        EXPECT_TRUE(is_own_uri(own)) << own;
    }
    for (const char* other : {"avorane://localhost.evil/", "avorane://localhost:80/", "https://localhost/",
                              "AVORANE://localhost/", "about:blank", ""}) {
        EXPECT_FALSE(is_own_uri(other)) << other;
    }
}

}  // namespace
