// The settings file "reglages.json" in the application's configuration
// folder: the one setting kept between runs, the installation folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/io_error.hpp"

namespace launcher_lib::settings {

inline constexpr std::string_view kFileName = "reglages.json";
// The temporary file a save writes before its rename: "{}.tmp".
inline constexpr std::string_view kTempFileName = "reglages.json.tmp";
// The name an installation folder carries.
inline constexpr std::string_view kGameFolderName = "Avorane";

struct Settings {
  std::optional<std::filesystem::path> install_dir;

  // The file's exact text: "{\n  \"install_dir\": <folder>\n}", or "{}".
  // Fails (invalid data) when the folder is not valid UTF-8.
  std::expected<std::string, common::IoError> to_text() const;

  // Writes the file into `folder` (created with its parents) through the
  // temporary file and one rename. Nothing is synced.
  std::expected<void, common::IoError> save(const std::filesystem::path& folder) const;

  bool operator==(const Settings&) const = default;
};

// The folder saved in `folder`/reglages.json, or nothing when the file cannot
// be read, is not a valid record, or names no folder. Never reports anything.
std::optional<std::filesystem::path> saved_install_dir(const std::filesystem::path& folder);

// The installation folder for a folder chosen by the player: the folder itself
// when its last name is "Avorane" (ASCII case ignored), else the folder joined
// with "Avorane".
std::filesystem::path game_dir_in(const std::filesystem::path& chosen);

}  // namespace launcher_lib::settings
