#include "api/secret.hpp"

#include <utility>

namespace launcher_lib::api {

Secret::Secret(std::string text) noexcept : text_(std::move(text)) { wipe(text); }

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) {
  // A short text lives inside the string object itself and its move copies
  // the bytes: the moved-from buffer still holds them until wiped.
  wipe(other.text_);
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe(text_);
    text_.shrink_to_fit();  // a zeroed buffer is released here rather than reused
    text_ = std::move(other.text_);
    wipe(other.text_);
  }
  return *this;
}

}  // namespace launcher_lib::api
