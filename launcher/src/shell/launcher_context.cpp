/*
 * Builds the launcher's application context from compile-time constants, the embedded icon and the
 * page files handed in. launcher_context joins the parts: the policy, the manifest and the
 * capability each come from their own function, then the permissions are resolved from the
 * manifests and that capability. A version that does not parse, or a grant that does not resolve,
 * throws std::logic_error, so no half-filled context is returned.
 */
#include "shell/launcher_context.hpp"

#include <fmt/format.h>

#include <array>
#include <stdexcept>
#include <string>

#include "launcher/version.hpp"
#include "shell/embedded.hpp"

namespace launcher_lib::shell {

// The default window icon as raw RGBA (generated from icons/).
std::span<const EmbeddedFile> icon_files();

namespace {

constexpr int kIconSize = 32;

// Permission names use dashes where commands use underscores: "play_beta" gives "play-beta". The
// manifest and the capability both go through here, so the names they build agree.
std::string dashed(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

}  // namespace

std::span<const std::string_view> launcher_commands() { return kLauncherCommands; }

std::string launcher_policy() {
  // kSiteHost is a bare host, so its scheme is written here; the other two constants carry their
  // own. media-src replaces default-src for media, so 'self' does not apply to it.
  return fmt::format(
      "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
      "media-src https://{} {}; connect-src {}",
      kSiteHost, kLocalMediaOrigin, kChannelOrigins);
}

PermissionManifest launcher_manifest() {
  PermissionManifest manifest;
  manifest.key = "launcher";
  for (std::string_view command : kLauncherCommands) {
    // The list inside keeps the command's raw name, with underscores; only the permission's own
    // name is dashed.
    manifest.permissions.push_back({"allow-" + dashed(command), {std::string(command)}, {}});
    manifest.permissions.push_back({"deny-" + dashed(command), {}, {std::string(command)}});
  }
  return manifest;
}

Capability launcher_capability() {
  Capability capability;
  capability.identifier = "fenetre-principale";
  capability.description = "Ce que la page de la fenêtre « main » peut demander au lanceur.";
  capability.windows = {"main"};
  for (std::string_view command : kLauncherCommands) capability.permissions.push_back("allow-" + dashed(command));
  for (const char* operation : {"event:allow-listen", "event:allow-unlisten", "window:allow-close", "window:allow-minimize",
                                "window:allow-start-dragging"}) {
    // The prefix makes "shell:event:allow-listen" and the like, while the application's own
    // permissions above go without one.
    capability.permissions.push_back(std::string("shell:") + operation);
  }
  return capability;
}

Context launcher_context(AssetTable assets) {
  Context context;
  // Identity.
  context.product_name = "Lanceur Avorane";
  context.version = std::string(kLauncherVersion);
  context.identifier = "dev.avorane.launcher";
  // The one window: WindowConfig's defaults are the launcher's window.
  context.window = WindowConfig{};
  // Security.
  context.content_security_policy = launcher_policy();
  // Build settings and icons.
  context.frontend_folder = "ui";
  context.bundle_icons = {"icon.icns", "32x32.png", "128x128.png", "128x128@2x.png"};
  // Package.
  context.package.name = context.product_name;
  const auto version = distribution::Version::parse(context.version);
  if (!version) throw std::logic_error("version du lanceur illisible");
  context.package.version = *version;
  context.package.description = "Lanceur d'Avorane : installation et mises à jour du jeu, connexion au compte, bouton « Jouer »";
  context.package.package_name = "launcher";
  // Permissions: the application's manifest beside the shell's, then the
  // list the check uses.
  context.app_manifest = launcher_manifest();
  context.shell_manifests = shell_manifests();
  context.capability = launcher_capability();
  // Both manifest fields and the capability must be filled before this point, since the resolution
  // reads them back from the context.
  std::vector<PermissionManifest> all{context.app_manifest};
  all.insert(all.end(), context.shell_manifests.begin(), context.shell_manifests.end());
  auto resolved = resolve_permissions(all, context.capability);
  if (!resolved) throw std::logic_error(resolved.error());
  context.permissions = std::move(*resolved);
  // The final record.
  const std::span<const EmbeddedFile> icons = icon_files();
  // Raw RGBA takes 32 × 32 × 4 = 4096 bytes; with no icon, or a first one of another size,
  // window_icon keeps its default.
  if (!icons.empty() && icons.front().bytes.size() == std::size_t{kIconSize} * kIconSize * 4) {
    context.window_icon = Icon{kIconSize, kIconSize, icons.front().bytes};
  }
  context.assets = std::move(assets);
  return context;
}

}  // namespace launcher_lib::shell
