// Text that must not outlive its use: tokens, passwords, tickets.
//
// `Secret` owns its bytes and overwrites all of its storage with zeros, spare
// capacity included, before that storage is released or reused: when it is
// destroyed, assigned over, moved from, or cleared. It cannot be copied by
// accident, it is never printed, and nothing in it ever reaches a log.
#pragma once

#include <string>
#include <string_view>

#include "common/wipe.hpp"

namespace launcher_lib::api {

using common::wipe;

class Secret {
public:
  Secret() = default;
  // Takes the text over; a short text's bytes left in `text` are wiped.
  explicit Secret(std::string text) noexcept;
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { wipe(text_); }

  // An explicit copy, for the rare owner that must hand one on.
  Secret clone() const { return Secret(text_); }

  std::string_view view() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }
  void clear() noexcept { wipe(text_); }

private:
  std::string text_;
};

}  // namespace launcher_lib::api
