/*
 * Checks the context that the shell runs on: the compressed asset table and how addresses resolve
 * into it, the content security policy with its script and style hashes, the permissions, and the
 * launcher's own identity and page. Assets are compiled in by a generator, looked up by key,
 * decompressed and served with a type and, for pages, a policy extended by hashes. Small fixture
 * folders cover the general rules, one test runs the generator as a program, and the last groups
 * compare the launcher's real context with fixed values and with the files on disk.
 */
#include "shell/context.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/launcher_context.hpp"
#include "testing/temp_dir.hpp"

namespace launcher_lib::shell::fixtures {
// Made by the generator at build time from tests/assets/pages and
// tests/assets/without-index.
AssetTable fixture_assets();
// A table without "/index.html", the last fallback, so that a lookup can really fail.
AssetTable fixture_assets_without_index();
}  // namespace launcher_lib::shell::fixtures

namespace {

using namespace launcher_lib::shell;

std::string brotli(std::string_view text) {
  // Sized for the worst case first; `size` goes in as the room available and comes out as the
  // bytes written, to which the text is then cut.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  const bool done = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, text.size(),
                                          reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
  // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a function
  // that returns one.
  EXPECT_TRUE(done);
  out.resize(size);
  return out;
}

// Gives the form that a policy's 'sha256-…' source uses. It is computed here with OpenSSL so that
// the expected hashes don't come from the code under test.
std::string sha256_base64(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  // A 32-byte digest gives 44 characters, and EVP_EncodeBlock adds a terminator, so 45 bytes are
  // needed. The returned length leaves the terminator out.
  unsigned char base64[64];
  const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return {reinterpret_cast<const char*>(base64), static_cast<std::size_t>(written)};
}

class Assets : public ::testing::Test {
protected:
  void SetUp() override {
    // There is no style-src, so adding style hashes has to create one, and img-src stands behind
    // script-src to show that hashes go inside their directive and not at the end of the policy.
    context_.content_security_policy = "default-src 'self'; script-src 'self'; img-src 'self' data:";
    context_.assets = fixtures::fixture_assets();
  }

  Context context_;
};

TEST_F(Assets, PathsResolveWithTheirFallbacks) {
  struct Case {
    const char* url;
    const char* key;
  };
  // The query and fragment are dropped and percent escapes decoded before the lookup. Then the
  // path is tried as it stands, with ".html", with "/index.html", and last as the start page: "/a"
  // finds "/a.html", "/b/" finds "/b/index.html", and "/images/vip" falls through to
  // "/index.html".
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
      {"avorane://localhost/script.js?v=2#fin", "/script.js"},
  };
  for (const Case& c : cases) {
    const AssetResponse response = serve_asset(context_, c.url);
    // Falling back to the start page still answers 200, so only `key` shows which file was really
    // served.
    EXPECT_EQ(response.status, 200) << c.url;
    EXPECT_EQ(response.key, c.key) << c.url;
  }
}

TEST_F(Assets, AnswersCarryTypeBodyAndPolicy) {
  // The hash covers the exact bytes of the script, its final newline included; without it the
  // digest would differ.
  const std::string script_hash = "'sha256-" + sha256_base64("console.log(\"x\");\n") + "'";
  const AssetResponse page = serve_asset(context_, "avorane://localhost/index.html");
  EXPECT_EQ(page.mime_type, "text/html");
  EXPECT_EQ(page.body, "<p>accueil</p>");
  EXPECT_EQ(page.content_security_policy, "default-src 'self'; script-src 'self' " + script_hash + "; img-src 'self' data:");

  // A page with inline code gets its scripts' hashes after the global ones,
  // and its styles' hashes in style-src (which takes default-src's sources
  // first, as the policy has none); a script with a source and a
  // commented-out one count for nothing.
  const AssetResponse inline_page = serve_asset(context_, "avorane://localhost/inline.html");
  EXPECT_EQ(inline_page.content_security_policy,
            "default-src 'self'; script-src 'self' " + script_hash + " 'sha256-" + sha256_base64("let a = 1;") +
                "'; img-src 'self' data:; style-src 'self' 'sha256-" + sha256_base64("p{}") + "'");

  const AssetResponse style = serve_asset(context_, "avorane://localhost/launcher.css");
  EXPECT_EQ(style.mime_type, "text/css");
  EXPECT_EQ(style.body, "body { color: red; }");
  // Only pages carry a policy; a stylesheet is served without one.
  EXPECT_FALSE(style.content_security_policy);
  EXPECT_EQ(serve_asset(context_, "avorane://localhost/images/vip/vip-3.webp").mime_type, "image/webp");
}

TEST(AssetsWithoutIndex, OnlyAPathWithNoFallbackLeftIsA500) {
  Context context;
  context.assets = fixtures::fixture_assets_without_index();
  EXPECT_EQ(serve_asset(context, "avorane://localhost/a").key, "/a.html");
  // Each of these ends at the start page, which this table lacks: "/" directly, "/b" because it
  // has no file of its own, and "/A.html" because keys are case-sensitive.
  for (const char* url : {"avorane://localhost/", "avorane://localhost/b", "avorane://localhost/A.html"}) {
    const AssetResponse missing = serve_asset(context, url);
    EXPECT_EQ(missing.status, 500) << url;
    EXPECT_EQ(missing.mime_type, "text/plain");
    EXPECT_TRUE(missing.body.starts_with("ressource introuvable : /")) << missing.body;
  }
  // An address of another origin is refused with 404 before any lookup, which keeps it apart from
  // the 500 of a missing file, even though "/a.html" exists here.
  EXPECT_EQ(serve_asset(context, "avorane://localhost.evil/a.html").status, 404);
  const Context empty;
  // The message names the path that was asked for, not the last fallback tried.
  EXPECT_EQ(serve_asset(empty, "avorane://localhost/rien/ici").body, "ressource introuvable : /rien/ici");
}

TEST_F(Assets, TableReadsAndLists) {
  EXPECT_EQ(context_.assets.get("/launcher.css"), "body { color: red; }");
  // The table itself matches keys exactly; the fallbacks belong to serve_asset, so an unknown or
  // empty key gives nothing here.
  EXPECT_FALSE(context_.assets.get("/absent"));
  EXPECT_FALSE(context_.assets.get("/Launcher.css"));
  EXPECT_FALSE(context_.assets.get(""));
  const auto listed = context_.assets.list();
  EXPECT_EQ(listed.size(), context_.assets.size());
  EXPECT_EQ(listed.size(), 9u);
  EXPECT_TRUE(std::ranges::is_sorted(listed));
  // Lists the compressed bytes, as find does, while get decompresses. The three views of one key
  // must agree.
  for (const auto& [key, stored] : listed) {
    ASSERT_NE(context_.assets.find(key), nullptr) << key;
    EXPECT_EQ(context_.assets.find(key)->stored, stored);
    EXPECT_EQ(brotli_decompress(stored), context_.assets.get(key)) << key;
  }
}

TEST(AssetGenerator, RefusesInlineCodeInTheStartPage) {
  const launcher_lib::testing::TempDir out;
  // Runs the generator on one fixture folder and returns its exit status together with whether it
  // left an output file.
  const auto generate = [&](const std::string& folder) {
    const std::string output = (out.path() / (folder + ".cpp")).string();
    const std::string command =
        std::string(AVORANE_EMBED_ASSETS) + " " + AVORANE_FIXTURES + "/" + folder + " " + output + " x f 2>/dev/null";
    // On POSIX systems this is a wait status with the exit code in its second byte, so an exit
    // code of 1 reads as 1 × 256 = 256.
    const int status = std::system(command.c_str());
    // A refusal must leave no file behind, or a build could go on with the output of a failed run.
    return std::pair{status, std::filesystem::exists(output)};
  };
  for (const char* folder : {"inline-script", "inline-style"}) {
    EXPECT_EQ(generate(folder), (std::pair{256, false})) << folder;  // exit status 1
  }
  // This folder holds "inline.html" with inline code and is still accepted: the refusal concerns
  // the start page alone.
  EXPECT_EQ(generate("pages"), (std::pair{0, true}));
}

TEST(Brotli, StreamsMustBeWhole) {
  // Long and uniform, so the stream is far shorter than the text and cutting it in half surely
  // loses data.
  const std::string text(100000, 'a');
  const std::string stream = brotli(text);
  EXPECT_EQ(brotli_decompress(stream), text);
  // An empty text is a valid result, distinct from the missing value that a broken stream gives.
  EXPECT_EQ(brotli_decompress(brotli("")), "");
  EXPECT_FALSE(brotli_decompress(stream.substr(0, stream.size() / 2)));
  // Bytes after the end of the stream make it invalid too, instead of being ignored.
  EXPECT_FALSE(brotli_decompress(stream + "reste"));
}

TEST(Policy, HashesGoToTheirDirective) {
  const std::vector<std::string> hashes{"'sha256-X='"};
  struct Case {
    const char* policy;
    const char* directive;
    const char* want;
  };
  // Without default-src a new directive holds the hashes alone. An existing directive keeps its
  // place and gets them after its own sources. Directives are joined again with "; ", even where
  // the input had no space after the semicolon.
  const Case cases[] = {
      // An absent directive starts from default-src's sources, which it replaces.
      {"default-src 'self'", "script-src", "default-src 'self'; script-src 'self' 'sha256-X='"},
      {"default-src 'self' data:; img-src data:", "style-src",
       "default-src 'self' data:; img-src data:; style-src 'self' data: 'sha256-X='"},
      {"img-src data:", "script-src", "img-src data:; script-src 'sha256-X='"},
      {"script-src 'self';img-src data:", "script-src", "script-src 'self' 'sha256-X='; img-src data:"},
      {"script-src 'self'; style-src 'self'", "style-src", "script-src 'self'; style-src 'self' 'sha256-X='"},
  };
  for (const Case& c : cases) EXPECT_EQ(policy_with_hashes(c.policy, c.directive, hashes), c.want) << c.policy;
  // With no hashes the policy comes back unchanged. Creating script-src here would be needless, as
  // default-src already covers scripts.
  EXPECT_EQ(policy_with_hashes("default-src 'self'", "script-src", {}), "default-src 'self'");
}

TEST(Permissions, OnlyListedNamesForTheirWindow) {
  Context context;
  // "overview" is granted by pattern: "ma?n" covers "main", and "x*" covers both "x" and "xy", the
  // second of which the denial below takes away again.
  context.permissions.allowed = {{"connect", {"main"}}, {"overview", {"ma?n", "x*"}}};
  context.permissions.denied = {{"overview", {"xy"}}};
  EXPECT_FALSE(context.refusal("connect", "main"));
  EXPECT_EQ(context.refusal("connect", "autre"), "commande non autorisée : connect");
  // With false as the third argument even a granted command is refused for its own window, and
  // with the same message.
  EXPECT_EQ(context.refusal("connect", "main", false), "commande non autorisée : connect");
  // Command names are compared exactly, unlike window labels: a capital letter, a trailing space
  // or an empty name finds no grant.
  EXPECT_EQ(context.refusal("Connect", "main"), "commande non autorisée : Connect");
  EXPECT_EQ(context.refusal("connect ", "main"), "commande non autorisée : connect ");
  EXPECT_EQ(context.refusal("", "main"), "commande non autorisée : ");
  EXPECT_FALSE(context.refusal("overview", "main"));
  EXPECT_FALSE(context.refusal("overview", "x"));
  EXPECT_TRUE(context.refusal("overview", "xy"));  // a denial wins
}

TEST(Permissions, WindowPatterns) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // "*" stands for a run of characters that may be empty, "?" for a single one, and the whole
  // label must match, case included. "a*b*c" fails on "axxbyy" because nothing is left for the
  // final "c".
  const Case cases[] = {
      {"main", "main", true},     {"main", "Main", false},    {"main", "main2", false}, {"main", "", false},
      {"m*", "main", true},       {"*n", "main", true},       {"m?in", "main", true},   {"*", "", true},
      {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false},
  };
  for (const Case& c : cases) { EXPECT_EQ(window_matches(c.pattern, c.label), c.matches) << c.pattern << " " << c.label; }
}

TEST(Permissions, LauncherGrantResolvesToTheCommandsAndFiveShellOperations) {
  const Context context = launcher_context(AssetTable{});
  const std::vector<CommandGrant>& grants = context.permissions.allowed;
  // The 18 commands and 5 shell operations make 23. A grant added to the capability without
  // thought for this test changes the count and fails here.
  EXPECT_EQ(grants.size(), 23u);
  EXPECT_TRUE(context.permissions.denied.empty());
  EXPECT_TRUE(std::ranges::is_sorted(grants, {}, &CommandGrant::command));
  // No grant may reach beyond the window labelled "main", so another window added later starts
  // without permissions.
  for (const CommandGrant& grant : grants) EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
  const auto has = [&](std::string_view name) {
    return std::ranges::any_of(grants, [&](const CommandGrant& g) { return g.command == name; });
  };
  for (std::string_view command : launcher_commands()) EXPECT_TRUE(has(command)) << command;
  for (std::string_view operation : {kEventListen, kEventUnlisten, kWindowClose, kWindowMinimize, kWindowStartDragging}) {
    EXPECT_TRUE(has(operation)) << operation;
  }
  // Maximising and emitting events are known to the shell but not granted, so the page can do
  // neither.
  EXPECT_FALSE(has(kWindowToggleMaximize));
  EXPECT_FALSE(has(kEventEmit));

  // The application's manifest: allow and deny for each command, "_" as "-".
  const PermissionManifest& manifest = context.app_manifest;
  // Two permissions for each of the 18 commands make 36, allow before deny. The second command in
  // order therefore sits at indexes 2 and 3.
  ASSERT_EQ(manifest.permissions.size(), 36u);
  EXPECT_TRUE(manifest.default_set.empty());
  EXPECT_EQ(manifest.permissions[2].identifier, "allow-choose-install-dir");
  EXPECT_EQ(manifest.permissions[2].allow, std::vector<std::string>{"choose_install_dir"});
  EXPECT_EQ(manifest.permissions[3].identifier, "deny-choose-install-dir");
  EXPECT_EQ(manifest.permissions[3].deny, std::vector<std::string>{"choose_install_dir"});
  // The shell's manifests are carried; their default sets are granted to no one.
  ASSERT_FALSE(context.shell_manifests.empty());
  for (const PermissionManifest& shell : context.shell_manifests) EXPECT_FALSE(shell.default_set.empty());

  // A copy of the real capability with one unknown name added, so the rest resolves and the error
  // can only concern that name.
  Capability unknown = context.capability;
  unknown.permissions.push_back("shell:window:allow-fly");
  std::vector<PermissionManifest> all{context.app_manifest};
  // The shell's manifests are needed as well: without them the capability's ordinary shell
  // permissions would be unknown too, and the error could name one of those first.
  all.insert(all.end(), context.shell_manifests.begin(), context.shell_manifests.end());
  EXPECT_EQ(resolve_permissions(all, unknown).error(), "permission inconnue : shell:window:allow-fly");
}

TEST(LauncherContext, IdentityWindowPolicyPackageAndIcons) {
  const Context context = launcher_context(page_assets());
  EXPECT_EQ(context.product_name, "Lanceur Avorane");
  EXPECT_EQ(context.version, "0.4.0");
  EXPECT_EQ(context.identifier, "dev.avorane.launcher");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.width, 1200);
  EXPECT_EQ(context.window.height, 700);
  EXPECT_EQ(context.window.title, "Avorane");
  EXPECT_TRUE(context.window.centered);
  EXPECT_FALSE(context.window.resizable);
  EXPECT_FALSE(context.window.maximizable);
  EXPECT_TRUE(context.window.minimizable);
  EXPECT_FALSE(context.window.decorations);
  EXPECT_EQ(start_url(context.window), "avorane://localhost/index.html");
  // Compared as a whole text, so a source added to or removed from the policy fails here and has
  // to be changed on purpose. Script hashes are not part of it; they join when a page is served.
  EXPECT_EQ(context.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
            "media-src https://www.avorane.fr http://127.0.0.1:5590; connect-src avorane-ipc: "
            "http://avorane-ipc.localhost");
  EXPECT_EQ(context.frontend_folder, "ui");
  EXPECT_EQ(context.bundle_icons, (std::vector<std::string>{"icon.icns", "32x32.png", "128x128.png", "128x128@2x.png"}));
  EXPECT_EQ(context.package.name, "Lanceur Avorane");
  EXPECT_EQ(context.package.version, (distribution::Version{0, 4, 0}));
  EXPECT_TRUE(context.package.authors.empty());
  EXPECT_EQ(context.package.package_name, "launcher");
  EXPECT_EQ(context.window_icon.width, 32);
  EXPECT_EQ(context.window_icon.height, 32);
  // Four bytes for each pixel: 32 × 32 × 4 = 4096.
  EXPECT_EQ(context.window_icon.rgba.size(), 4096u);
}

// The window shows the page's background before the page draws: the same
// colour as the stylesheet's ":root" gives.
TEST(LauncherContext, TheWindowsBackgroundIsThePagesOwn) {
  const Context context = launcher_context(page_assets());
  const std::optional<std::string> css = context.assets.get("/launcher.css");
  ASSERT_TRUE(css);
  // The newline in front ties the match to a rule at the start of a line, so an indented ":root"
  // inside another block isn't taken for it.
  const std::size_t root = css->find("\n:root {");
  ASSERT_NE(root, std::string::npos);
  // The closing brace at the start of a line ends the block, and the search below can't run on
  // into another rule's background.
  const std::size_t end = css->find("\n}", root);
  const std::string block = css->substr(root, end - root);
  // Newline and indent are part of the search, so a property whose name merely ends in
  // "background", such as a custom one, doesn't match.
  const std::size_t at = block.find("\n  background: ");
  ASSERT_NE(at, std::string::npos) << block;
  const std::size_t value = at + std::string_view("\n  background: ").size();
  // Takes the text between the property name and the next semicolon. For "background: #05070c;"
  // that is "#05070c", compared character by character, so another spelling of the same colour
  // would fail.
  EXPECT_EQ(block.substr(value, block.find(';', value) - value), context.window.background);
  EXPECT_EQ(context.window.background, "#05070c");
}

TEST(PageAssets, TheEighteenFilesOfUiComeBackByteForByte) {
  struct Expected {
    const char* key;
    const char* type;
  };
  // In the sorted order that list() gives, since the loop compares the two by index. A file added
  // to the page needs its line at the right place here.
  const Expected expected[] = {
      {"/fonts/LISEZMOI.txt", "text/plain"},
      {"/fonts/roboto-condensed-400.woff2", "font/woff2"},
      {"/fonts/roboto-condensed-700.woff2", "font/woff2"},
      {"/i18n.js", "text/javascript"},
      {"/i18n/en.js", "text/javascript"},
      {"/i18n/es.js", "text/javascript"},
      {"/images/oeuf-eclos.svg", "image/svg+xml"},
      {"/images/oeuf-nacre-or.svg", "image/svg+xml"},
      {"/images/sanctuaire.webp", "image/webp"},
      {"/images/vip/vip-3.webp", "image/webp"},
      {"/images/vip/vip-30.webp", "image/webp"},
      {"/images/vip/vip-7.webp", "image/webp"},
      {"/images/vip/vip-plus-30.webp", "image/webp"},
      {"/images/vip/vip-plus-vie.webp", "image/webp"},
      {"/images/vip/vip-vie.webp", "image/webp"},
      {"/index.html", "text/html"},
      {"/launcher.css", "text/css"},
      {"/launcher.js", "text/javascript"},
  };
  const Context context = launcher_context(page_assets());
  const auto listed = context.assets.list();
  // ASSERT stops the test on a different count, because the loop below indexes `expected` by the
  // length of `listed`.
  ASSERT_EQ(listed.size(), std::size(expected));
  std::vector<std::string> scripts;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const Expected& want = expected[i];
    EXPECT_EQ(listed[i].first, want.key);
    const AssetResponse served = serve_asset(context, std::string("avorane://localhost") + want.key);
    EXPECT_EQ(served.key, want.key);
    EXPECT_EQ(served.mime_type, want.type) << want.key;
    // Read from the source folder while the test runs, so a program built with outdated assets is
    // noticed.
    const std::string file = launcher_lib::testing::read_file(std::string(AVORANE_UI_DIR) + want.key);
    EXPECT_EQ(served.body, file) << want.key;
    // Brotli stores what does not shrink in uncompressed meta-blocks: a
    // few bytes more than the file at worst.
    EXPECT_LE(listed[i].second.size(), file.size() + 8) << want.key;
    // Hashes the file on disk and not the served body, which keeps the expected policy independent
    // of the asset table.
    if (served.mime_type == "text/javascript") scripts.push_back("'sha256-" + sha256_base64(file) + "'");
  }
  // Sorted because script_hashes returns its hashes in that order, while the loop gathered them in
  // the order of the file names.
  std::ranges::sort(scripts);
  EXPECT_EQ(scripts.size(), 4u);
  // The global hashes, and none of the page's own: the page holds no inline code.
  EXPECT_EQ(context.assets.script_hashes("/index.html"), scripts);
  // The policy is checked on the answer for "/", which also shows that the start page reached by
  // fallback gets its full policy.
  const AssetResponse page = serve_asset(context, "avorane://localhost/");
  ASSERT_TRUE(page.content_security_policy);
  EXPECT_TRUE(context.assets.style_hashes("/index.html").empty());
  EXPECT_EQ(*page.content_security_policy, policy_with_hashes(context.content_security_policy, "script-src", scripts));
}

TEST(Uri, OwnOrigin) {
  // After the host, an own address may end or go on with a path or a fragment.
  for (const char* own : {"avorane://localhost", "avorane://localhost/", "avorane://localhost/a?b", "avorane://localhost#x"}) {
    EXPECT_TRUE(is_own_uri(own)) << own;
  }
  // The host must end where "localhost" does, so a longer host name and a port are both foreign.
  // The scheme is compared with its case, and an empty address belongs to no page of the program.
  for (const char* other : {"avorane://localhost.evil/", "avorane://localhost:80/", "https://localhost/", "AVORANE://localhost/",
                            "about:blank", ""}) {
    EXPECT_FALSE(is_own_uri(other)) << other;
  }
}

}  // namespace
