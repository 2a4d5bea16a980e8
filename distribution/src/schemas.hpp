// Reading rules of the published records.
#pragma once

#include "common/json_reader.hpp"
#include "distribution/lots.hpp"
#include "distribution/release.hpp"

namespace cj = common::json;

// The digest is read as plain text. Its form is checked after parsing, with is_digest, so a blob
// that was merely read may still hold a malformed one.
template <>
struct cj::Schema<distribution::Blob> {
  static constexpr std::string_view name = "Blob";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("size", &distribution::Blob::size),
      field("sha256", &distribution::Blob::sha256),
  };
};

// Written as an object only, the content's keys beside the file's own.
template <>
struct cj::Schema<distribution::ReleaseFile> {
  static constexpr std::string_view name = "ReleaseFile";
  static constexpr Form form = Form::FlatStruct;
  // The size and digest belong to the nested blob, which a plain member pointer cannot reach, so
  // accessors return references into it. The JSON keeps them flat: {"path": ..., "size": ...,
  // "sha256": ...}, with no inner "blob" object.
  static constexpr auto fields = std::tuple{
      field("path", &distribution::ReleaseFile::path),
      optional_field("executable", &distribution::ReleaseFile::executable),
      field("size", [](distribution::ReleaseFile& f) -> std::uint64_t& { return f.blob.size; }),
      field("sha256", [](distribution::ReleaseFile& f) -> std::string& { return f.blob.sha256; }),
  };
};

// The executable may be absent: the release check then skips its digest, and Release::target
// leaves the launcher package unset.
template <>
struct cj::Schema<distribution::LauncherRelease> {
  static constexpr std::string_view name = "LauncherRelease";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("latest", &distribution::LauncherRelease::latest),
      field("minimum", &distribution::LauncherRelease::minimum),
      field("download", &distribution::LauncherRelease::download),
      optional_field("executable", &distribution::LauncherRelease::executable),
  };
};

// Unlike LauncherRelease, which carries a single executable blob, this one carries a list of
// application files. An empty list gives a target without a launcher package.
template <>
struct cj::Schema<distribution::PlatformLauncher> {
  static constexpr std::string_view name = "PlatformLauncher";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("latest", &distribution::PlatformLauncher::latest),
      field("minimum", &distribution::PlatformLauncher::minimum),
      field("download", &distribution::PlatformLauncher::download),
      optional_field("app", &distribution::PlatformLauncher::app),
  };
};

// The program has to equal the path of an executable client entry, letter case included. The
// top-level release has no such key, since its first client file serves as the program.
template <>
struct cj::Schema<distribution::PlatformRelease> {
  static constexpr std::string_view name = "PlatformRelease";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("launcher", &distribution::PlatformRelease::launcher),
      field("client", &distribution::PlatformRelease::client),
      field("program", &distribution::PlatformRelease::program),
  };
};

// The id is compared with the manifest's own id before an install list is built, so the two
// documents must be published with the same value.
template <>
struct cj::Schema<distribution::PackRelease> {
  static constexpr std::string_view name = "PackRelease";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("id", &distribution::PackRelease::id),
      field("manifest", &distribution::PackRelease::manifest),
      optional_field("lots", &distribution::PackRelease::lots),
  };
};

// Reads the same bytes as Release but takes only the format, so that Release::from_json can refuse
// an unknown format before reading the rest. The key must keep the same name in both schemas.
template <>
struct cj::Schema<distribution::Header> {
  static constexpr std::string_view name = "Header";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{field("format", &distribution::Header::format)};
};

// Platforms are optional; without them only the Windows target, built from the top-level launcher
// and client, can be found.
template <>
struct cj::Schema<distribution::Release> {
  static constexpr std::string_view name = "Release";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("format", &distribution::Release::format),     field("version", &distribution::Release::version),
      field("launcher", &distribution::Release::launcher), field("client", &distribution::Release::client),
      field("pack", &distribution::Release::pack),         optional_field("platforms", &distribution::Release::platforms),
  };
};

// The names are positions, not words: the size is element 0 and the digest element 1. Swapping
// them would break the reading of published indexes.
template <>
struct cj::Schema<distribution::lots::LotEntry> {
  static constexpr std::string_view name = "LotEntry";
  static constexpr Form form = Form::TupleStruct;
  static constexpr auto fields = std::tuple{
      field("0", &distribution::lots::LotEntry::size),
      field("1", &distribution::lots::LotEntry::sha256),
  };
};

// The lot's own keys, then its content's, collected from one object.
template <>
struct cj::Schema<distribution::lots::Lot> {
  static constexpr std::string_view name = "Lot";
  static constexpr Form form = Form::FlatStruct;
  static constexpr auto fields = std::tuple{
      field("files", &distribution::lots::Lot::files),
      field("size", [](distribution::lots::Lot& l) -> std::uint64_t& { return l.blob.size; }),
      field("sha256", [](distribution::lots::Lot& l) -> std::string& { return l.blob.sha256; }),
  };
};

// The format is part of the same read as the lots, so LotIndex::from_json compares it only once
// the whole index has been parsed.
template <>
struct cj::Schema<distribution::lots::LotIndex> {
  static constexpr std::string_view name = "LotIndex";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("format", &distribution::lots::LotIndex::format),
      field("lots", &distribution::lots::LotIndex::lots),
  };
};
