#pragma once

#include <filesystem>
#include <optional>

namespace distribution {

// The application folder holding `program` when it lies at
// <Name>.app/Contents/MacOS/<program> ("MacOS" and "Contents" in exact case, the
// "app" extension in any ASCII case), or nothing. Pure path logic: the file system
// is not looked at. The result is the program path's own text up to and including
// the application folder's name.
std::optional<std::filesystem::path> app_bundle_of(const std::filesystem::path& program);

}  // namespace distribution
