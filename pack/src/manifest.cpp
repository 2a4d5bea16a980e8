/*
 * Reads the pack manifest through the shared JSON reader, guided by one schema for each nested
 * type, and turns the reader's faults into IoError. The format number is checked last, on a
 * manifest that has already been read in full.
 */
#include "pack/manifest.hpp"

#include "common/json_reader.hpp"

namespace cj = common::json;

// The order of the fields matters: a manifest may write a struct as an array, and [80, [], 9] is
// then matched by position.
template <>
struct cj::Schema<pack::Settings> {
  static constexpr std::string_view name = "Settings";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("webp_quality", &pack::Settings::webp_quality),
      field("lossy", &pack::Settings::lossy),
      field("brotli_quality", &pack::Settings::brotli_quality),
  };
};

template <>
struct cj::Schema<pack::Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("path", &pack::Entry::path),
      field("size", &pack::Entry::size),
      field("sha256", &pack::Entry::sha256),
      optional_field("source", &pack::Entry::source),
  };
};

template <>
struct cj::Schema<pack::Manifest> {
  static constexpr std::string_view name = "Manifest";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("format", &pack::Manifest::format),
      field("id", &pack::Manifest::id),
      optional_field("partial", &pack::Manifest::partial),
      field("settings", &pack::Manifest::settings),
      field("files", &pack::Manifest::files),
  };
};

namespace pack {

std::expected<Manifest, common::IoError> Manifest::from_json(std::string_view text) {
  auto manifest = cj::read<Manifest>(text);
  if (!manifest) {
    const cj::ReadError& e = manifest.error();
    // Text that ends early keeps a kind of its own, so a caller can tell a cut-off manifest from a
    // malformed one.
    return std::unexpected(e.eof ? common::IoError::unexpected_eof(e.text()) : common::IoError::invalid_data(e.text()));
  }
  // A manifest of another format that also lacks a field is reported for the field, since reading
  // fails first.
  if (manifest->format != 1) {
    return std::unexpected(common::IoError::invalid_data("format de paquet " + std::to_string(manifest->format) + " inconnu"));
  }
  return std::move(*manifest);
}

}  // namespace pack
