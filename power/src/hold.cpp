/*
 * Shares one power policy among counted holders: the first hold() acquires it and the last
 * release() gives it back. Both callbacks run with the state's mutex held. A Hold keeps a pointer
 * to its HoldState, which must therefore outlive it.
 */
#include "power/hold.hpp"

#include <utility>

namespace power {

namespace {

std::expected<Policy, HoldError> unsupported() {
  return std::unexpected(HoldError{HoldErrorKind::Unsupported, kUnsupportedText});
}

}  // namespace

HoldState::HoldState() : HoldState(unsupported, [](Policy) {}) {}

HoldState::HoldState(Acquire acquire, Give give) : acquire_(std::move(acquire)), give_(std::move(give)) {}

HoldState& HoldState::process() {
  static HoldState state;
  return state;
}

std::uint64_t HoldState::holders() const {
  std::lock_guard lock(mutex_);
  return holders_;
}

std::optional<Policy> HoldState::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

Hold hold() { return hold(HoldState::process()); }

Hold hold(HoldState& state) {
  std::lock_guard lock(state.mutex_);
  std::optional<HoldError> error;
  if (state.holders_ == 0) {
    std::expected<Policy, HoldError> taken = state.acquire_ ? state.acquire_() : unsupported();
    if (taken) {
      state.status_ = *taken;
    } else {
      state.status_.reset();
      error = std::move(taken.error());
    }
  }
  // A failed acquire counts as well, so later holders do not retry until the count is back at
  // zero.
  ++state.holders_;
  return Hold(state, std::move(error), state.status_);
}

Hold::Hold(Hold&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), error_(std::move(other.error_)), status_(other.status_) {}

Hold& Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    // With both holds on one state the count drops from 2 to 1 here, not to 0, so the policy stays
    // taken.
    release();
    state_ = std::exchange(other.state_, nullptr);
    error_ = std::move(other.error_);
    status_ = other.status_;
  }
  return *this;
}

Hold::~Hold() { release(); }

void Hold::release() noexcept {
  // Clearing the pointer first makes a second release, or the destructor after one, do nothing.
  HoldState* state = std::exchange(state_, nullptr);
  if (state == nullptr) return;
  std::lock_guard lock(state->mutex_);
  if (state->holders_ > 0) --state->holders_;
  if (state->holders_ == 0) {
    if (const std::optional<Policy> taken = std::exchange(state->status_, std::nullopt); taken && state->give_) {
      try {
        state->give_(*taken);
      } catch (...) {
        // Giving the protection back is best effort; a release never throws.
      }
    }
  }
}

}  // namespace power
