// Files compiled into the program at build time (see embed_files.cmake).
#pragma once

#include <string_view>

namespace launcher_lib::shell {

struct EmbeddedFile {
  std::string_view key;    // "/" + the path relative to the embedded folder
  std::string_view bytes;  // the file as it is
};

}  // namespace launcher_lib::shell
