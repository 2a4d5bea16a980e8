// What one platform key gets from a release.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "distribution/blob.hpp"
#include "distribution/release_file.hpp"

namespace distribution {

// How the launcher itself is published.
struct LauncherPackage {
  // The launcher's single program file.
  struct Executable {
    Blob blob;
  };
  // The launcher application bundle's files, relative to the bundle folder; never empty.
  struct App {
    std::vector<ReleaseFile> files;
  };
  std::variant<Executable, App> variant;
};

struct TargetLauncher {
  std::string latest;
  std::string minimum;
  std::string download;
  std::optional<LauncherPackage> package;  // none when the build publishes no launcher files
};

struct Target {
  TargetLauncher launcher;
  std::vector<ReleaseFile> client;  // in release order; never empty
  std::string program;              // relative to the installation folder
};

}  // namespace distribution
