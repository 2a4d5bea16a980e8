#include "common/wipe.hpp"

#include <cstring>

namespace common {

void wipe(std::string& text) noexcept {
  // The buffer holds capacity() characters and the terminator. explicit_bzero
  // is never optimised away, unlike a memset of memory about to be freed.
  explicit_bzero(text.data(), text.capacity() + 1);
  text.clear();
}

}  // namespace common
