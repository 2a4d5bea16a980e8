#pragma once

#include <string>

#include "distribution/blob.hpp"

namespace distribution {

// One published file: a relative "/"-separated path and its content.
struct ReleaseFile {
  std::string path;
  bool executable = false;
  Blob blob;

  bool operator==(const ReleaseFile&) const = default;
};

}  // namespace distribution
