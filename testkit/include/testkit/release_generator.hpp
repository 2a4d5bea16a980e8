// Test tooling: turns a folder into a published release, the way the
// distribution server lays it out.
//
//   source/            client files (any depth), and the pack under "game/"
//   out/version.json   the release description (or "version-beta.json")
//   out/objets/ab/<digest>  every content: client files, pack files, the
//                      pack manifest, the lot index, the lots, launcher files
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "distribution/blob.hpp"
#include "distribution/release.hpp"
#include "pack/manifest.hpp"

namespace testkit {

struct ReleaseOptions {
  std::string version = "1.0.0";
  std::string release_file = "version.json";
  // The client program of the "macos-x86_64" build, relative to the source.
  std::string program = "bin/avorane";
  std::string launcher_latest = "0.4.0";
  std::string launcher_minimum = "0.1.0";
  std::string launcher_download = "/lanceur";
  // A folder whose files are published as the launcher application.
  std::optional<std::filesystem::path> launcher_app;
  // Publish the pack's contents in lots too, each about this many bytes.
  bool lots = false;
  std::uint64_t lot_size = 4 * 1024 * 1024;
};

struct GeneratedRelease {
  distribution::Release release;
  std::string release_json;
  pack::Manifest manifest;
  // Every file a fresh installation must hold, as the launcher computes it.
  std::vector<distribution::ReleaseFile> install_files;
};

std::expected<GeneratedRelease, std::string> generate_release(const std::filesystem::path& source,
                                                              const std::filesystem::path& out,
                                                              const ReleaseOptions& options = {});

// Where the server keeps a content: out/objets/ab/<digest>.
std::filesystem::path object_path(const std::filesystem::path& out, std::string_view sha256);

}  // namespace testkit
