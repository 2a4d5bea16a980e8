/*
 * Reads a published release from JSON, checks it, and derives from it what one platform needs.
 * Release::from_json runs the checks before handing a Release out, so target relies on their
 * results. A caller picks a Target by platform key, then passes it to install_files_for with the
 * pack's manifest to get the full list of files to install. Failures come back as messages, the
 * first one found ending the work.
 */
#include "distribution/release.hpp"

#include <type_traits>
#include <utility>

#include "distribution/paths.hpp"
#include "distribution/version.hpp"
#include "pack/manifest.hpp"
#include "schemas.hpp"

namespace distribution {

namespace {

// Kept in lower case because it is compared with text that fold_ascii has lowered. The path below
// has to begin with this folder, since install_list builds pack paths from it.
constexpr std::string_view pack_folder = "game";
constexpr std::string_view manifest_path = "game/paquet.json";

std::string unreadable(const cj::ReadError& e) { return "version publiée illisible : " + e.text(); }

std::string bad_digest(std::string_view sha256) { return "empreinte invalide : " + std::string(sha256); }

// The first "/"-separated component of a path.
std::string_view first_component(std::string_view path) { return path.substr(0, path.find('/')); }

// A platform build's checks, the first failure given: its launcher's versions
// and address, the launcher application's files, a client that is not empty
// and whose files are sound, none of them inside the pack's folder, and its
// program among them, executable.
std::optional<LayoutError> check_platform(const PlatformRelease& build) {
  const auto fault = [](std::string message) { return LayoutError{std::move(message)}; };
  const PlatformLauncher& launcher = build.launcher;
  if (auto m = check_launcher(launcher.latest, launcher.minimum, launcher.download)) { return fault(std::move(*m)); }
  if (auto m = check_files(launcher.app, "de l'application du lanceur")) { return fault(std::move(*m)); }
  if (build.client.empty()) { return fault("aucun fichier du client"); }
  if (auto m = check_files(build.client, "du client")) { return fault(std::move(*m)); }
  for (const ReleaseFile& file : build.client) {
    // Folding makes "Game/a.bin" count as inside the pack's folder, while "games/a.bin" is
    // accepted because the whole component is compared.
    if (fold_ascii(first_component(file.path)) == pack_folder) {
      return fault("fichier du client dans le paquet : " + file.path);
    }
  }
  bool has_program = false;
  for (const ReleaseFile& file : build.client) {
    // The program is matched with its exact letter case. check_files has already refused paths
    // that differ only in case, so at most one entry can match.
    if (file.executable && file.path == build.program) {
      has_program = true;
      break;
    }
  }
  if (!has_program) { return fault("programme absent du client : " + build.program); }
  return std::nullopt;
}

// Checks the whole release after parsing and returns the first fault, or nothing when it is sound.
// Optional blobs are checked only when present.
std::optional<std::string> check(const Release& release) {
  const LauncherRelease& launcher = release.launcher;
  if (auto m = check_launcher(launcher.latest, launcher.minimum, launcher.download)) { return m; }
  if (launcher.executable && !is_digest(launcher.executable->sha256)) { return bad_digest(launcher.executable->sha256); }
  if (!is_digest(release.pack.id)) { return "empreinte du paquet invalide"; }
  if (!is_digest(release.pack.manifest.sha256)) { return bad_digest(release.pack.manifest.sha256); }
  if (release.pack.lots && !is_digest(release.pack.lots->sha256)) { return bad_digest(release.pack.lots->sha256); }
  if (release.client.empty()) { return "aucun fichier du client"; }
  for (const ReleaseFile& file : release.client) {
    if (!is_digest(file.blob.sha256)) { return bad_digest(file.blob.sha256); }
    // Top-level client files sit directly in the install folder, so a path with a "/" is refused.
    // Two names that differ only in letter case are caught later, in install_list.
    if (!is_safe_path(file.path) || file.path.find('/') != std::string::npos) {
      return "fichier du client invalide : " + file.path;
    }
    if (fold_ascii(file.path) == pack_folder) { return "le client ne peut pas s'appeler comme le paquet"; }
  }
  for (const auto& [key, build] : release.platforms) {
    if (auto error = check_platform(build)) { return platform_message(key, std::move(*error)); }
    // The Windows build is described by the release's own launcher and client fields, as
    // Release::target shows, so the platforms map accepts just the two macOS keys.
    if (key != macos_x86_64 && key != macos_aarch64) { return "plateforme inconnue : " + key; }
  }
  return std::nullopt;
}

}  // namespace

// Checks that both versions parse and that the download is a path on the same site. "/dl/setup"
// passes; "//host/setup" is refused because a URL starting with "//" names another host, and a
// backslash is refused because browsers read it as "/".
std::optional<std::string> check_launcher(std::string_view latest, std::string_view minimum, std::string_view download) {
  if (!Version::parse(latest)) { return "version du lanceur invalide : " + std::string(latest); }
  if (!Version::parse(minimum)) { return "version du lanceur invalide : " + std::string(minimum); }
  if (!download.starts_with('/') || download.starts_with("//") || download.find('\\') != std::string_view::npos) {
    return "téléchargement du lanceur hors du site : " + std::string(download);
  }
  return std::nullopt;
}

// Checks digests, paths and duplicates; `phrase` is spliced into the message, as in "fichier du
// client invalide". The set compares without ASCII case, so "Data/a" followed by "data/A" fails on
// the second. An empty list passes, which is why check_platform tests the client for emptiness
// itself.
std::optional<std::string> check_files(const std::vector<ReleaseFile>& files, std::string_view phrase) {
  FoldedSet seen(files.size());
  for (const ReleaseFile& file : files) {
    if (!is_digest(file.blob.sha256)) { return bad_digest(file.blob.sha256); }
    if (!is_safe_path(file.path) || !seen.insert(file.path)) {
      return "fichier " + std::string(phrase) + " invalide : " + file.path;
    }
  }
  return std::nullopt;
}

std::string platform_message(std::string_view key, LayoutError error) {
  return "plateforme " + std::string(key) + " : " + std::move(error.message);
}

std::expected<Release, std::string> Release::from_json(std::string_view bytes) {
  // The format number is read on its own first, so a document of another format is refused by that
  // number and not by some field that does not fit Release.
  const auto header = cj::read<Header>(bytes);
  if (!header) { return std::unexpected(unreadable(header.error())); }
  if (header->format != 1) { return std::unexpected("format de version " + std::to_string(header->format) + " inconnu"); }
  auto release = cj::read<Release>(bytes);
  if (!release) { return std::unexpected(unreadable(release.error())); }
  if (auto fault = check(*release)) { return std::unexpected(std::move(*fault)); }
  // The dereferenced result is an lvalue, so without the move the whole release would be copied.
  return std::move(*release);
}

// Gives the launcher, client files and program for a platform key, or nothing when the release has
// no such build. The result holds its own copies of the lists.
std::optional<Target> Release::target(std::string_view key) const {
  if (key == windows_x86_64) {
    if (client.empty()) { return std::nullopt; }
    Target t;
    t.launcher = {launcher.latest, launcher.minimum, launcher.download, std::nullopt};
    if (launcher.executable) { t.launcher.package = LauncherPackage{LauncherPackage::Executable{*launcher.executable}}; }
    t.client = client;
    // The Windows program is the first client file, so the order of that list matters. The
    // emptiness test above is what makes front() valid.
    t.program = client.front().path;
    return t;
  }
  const auto found = platforms.find(std::string(key));
  if (key.empty() || found == platforms.end()) { return std::nullopt; }
  const PlatformRelease& build = found->second;
  Target t;
  t.launcher = {build.launcher.latest, build.launcher.minimum, build.launcher.download, std::nullopt};
  if (!build.launcher.app.empty()) { t.launcher.package = LauncherPackage{LauncherPackage::App{build.launcher.app}}; }
  t.client = build.client;
  t.program = build.program;
  return t;
}

namespace {

// The install list of `target` from the manifest's entries, taking their
// digests (copied from a manifest still in use, moved from one that is not).
template <class Manifest>
std::expected<std::vector<ReleaseFile>, std::string> install_list(const Release& release, const Target& target,
                                                                  Manifest&& manifest) {
  // An lvalue argument deduces Manifest as a reference, so this is false for the const overload
  // and true for the rvalue one, where the digests may be moved out.
  constexpr bool take = !std::is_lvalue_reference_v<Manifest> && !std::is_const_v<std::remove_reference_t<Manifest>>;
  // A manifest from another release would list the wrong files, so its id has to match before
  // anything is built.
  if (manifest.id != release.pack.id) {
    return std::unexpected(std::string("le manifeste du paquet ne correspond pas à la version"));
  }
  std::vector<ReleaseFile> files;
  files.reserve(target.client.size() + manifest.files.size());
  files.insert(files.end(), target.client.begin(), target.client.end());
  for (auto& entry : manifest.files) {
    if (!is_safe_path(entry.path)) { return std::unexpected("fichier du paquet invalide : " + entry.path); }
    if (!is_digest(entry.sha256)) { return std::unexpected(bad_digest(entry.sha256)); }
    std::string path;
    path.reserve(pack_folder.size() + 1 + entry.path.size());
    path.append(pack_folder).append("/").append(entry.path);
    if constexpr (take) {
      // The size and digest are read after the checks above, whose messages still need the entry
      // intact. Pack files are not marked executable.
      files.push_back(ReleaseFile{std::move(path), false, Blob{entry.size, std::move(entry.sha256)}});
    } else {
      files.push_back(ReleaseFile{std::move(path), false, Blob{entry.size, entry.sha256}});
    }
  }
  // Paths that differ only in ASCII letter case name one file.
  FoldedSet seen(files.size() + 1);
  // The manifest's own place is reserved first, so a listed file at that path is reported as a
  // duplicate; the extra slot in the size above is for it. The set keeps views of the paths, so
  // `files` must not grow or be moved while it is in use.
  seen.insert(manifest_path);
  for (const ReleaseFile& file : files) {
    if (!seen.insert(file.path)) { return std::unexpected("fichier en double : " + file.path); }
  }
  return files;
}

}  // namespace

std::expected<std::vector<ReleaseFile>, std::string> Release::install_files_for(const Target& target,
                                                                                const pack::Manifest& manifest) const {
  return install_list(*this, target, manifest);
}

std::expected<std::vector<ReleaseFile>, std::string> Release::install_files_for(const Target& target,
                                                                                pack::Manifest&& manifest) const {
  // A named rvalue reference is an lvalue, so the move is needed to select the digest-taking
  // branch. The caller's manifest may have lost its digests afterwards, even when a duplicate path
  // makes the call fail.
  return install_list(*this, target, std::move(manifest));
}

}  // namespace distribution
