// The release description ("version.json", "version-beta.json") and its checks.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "distribution/blob.hpp"
#include "distribution/target.hpp"

namespace pack {
struct Manifest;
}

namespace distribution {

// The launcher of the top-level build.
struct LauncherRelease {
  std::string latest;
  std::string minimum;
  std::string download;
  std::optional<Blob> executable;
};

// The launcher of a further build, with its application bundle's files.
struct PlatformLauncher {
  std::string latest;
  std::string minimum;
  std::string download;
  std::vector<ReleaseFile> app;
};

struct PlatformRelease {
  PlatformLauncher launcher;
  std::vector<ReleaseFile> client;
  std::string program;
};

struct PackRelease {
  std::string id;
  Blob manifest;
  std::optional<Blob> lots;
};

// The first-pass view of a release: its format alone.
struct Header {
  std::uint32_t format = 0;
};

// A fault of one platform build.
struct LayoutError {
  std::string message;
  const std::string& text() const { return message; }
};

struct Release {
  std::uint32_t format = 0;
  std::string version;
  LauncherRelease launcher;
  std::vector<ReleaseFile> client;
  PackRelease pack;
  std::map<std::string, PlatformRelease> platforms;  // ordered by key, byte by byte

  // Reads and checks a release description; the error is the French text of
  // the first fault.
  static std::expected<Release, std::string> from_json(std::string_view bytes);

  // What the platform `key` gets from this release, or nothing.
  std::optional<Target> target(std::string_view key) const;

  // Every file the installation folder must hold for `target`: the client
  // files, then the pack's files under "game". The error is a French text.
  std::expected<std::vector<ReleaseFile>, std::string> install_files_for(const Target& target,
                                                                         const pack::Manifest& manifest) const;
  // The same from a manifest that is no longer needed: its digests are
  // moved into the list instead of copied.
  std::expected<std::vector<ReleaseFile>, std::string> install_files_for(const Target& target, pack::Manifest&& manifest) const;
};

// The launcher entry's versions and download path; the first fault's text.
std::optional<std::string> check_launcher(std::string_view latest, std::string_view minimum, std::string_view download);

// A list of published files: digests, safe and unique paths. `phrase` follows
// "fichier " in the message ("du client", "de l'application du lanceur").
std::optional<std::string> check_files(const std::vector<ReleaseFile>& files, std::string_view phrase);

// "plateforme {key} : {error}".
std::string platform_message(std::string_view key, LayoutError error);

// The platform keys of the builds the launcher knows.
inline constexpr std::string_view windows_x86_64 = "windows-x86_64";
inline constexpr std::string_view macos_x86_64 = "macos-x86_64";
inline constexpr std::string_view macos_aarch64 = "macos-aarch64";

}  // namespace distribution
