// The process-wide hold against background throttling, taken by every update
// run so that a launcher window in the background is not slowed down.
//
//   power::Hold hold = power::hold();
//   if (hold.error() && hold.error()->kind != power::HoldErrorKind::Unsupported) ...  // log it
//   if (hold.status()) ...                                   // a policy is held
//   // the holder is given back when `hold` goes
//
// The first holder tries to take the platform's protection; later holders
// share whatever the first one got and never see its error. The protection
// is given back when the last holder goes. This platform offers no such
// protection: the attempt always fails with an error of kind Unsupported and
// nothing is held, which leaves the run unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace power {

enum class HoldErrorKind : std::uint8_t {
  Unsupported,  // the platform has no such protection
  Other,        // the platform refused or failed
};

// Why the protection could not be taken.
struct HoldError {
  HoldErrorKind kind = HoldErrorKind::Other;
  std::string message;

  const std::string& text() const noexcept { return message; }
  bool operator==(const HoldError&) const = default;
};

// The platform's policy value while its protection is taken.
using Policy = std::uint32_t;

// The text of the Unsupported error of this platform.
inline constexpr const char* kUnsupportedText = "protection contre le bridage en arrière-plan non prise en charge ici";

class Hold;

// The holders and the status, behind their own lock. One of them is
// process-wide (`process()`); tests make their own with a platform stand-in.
class HoldState {
public:
  // Takes the platform protection: its policy value, or why it could not.
  using Acquire = std::function<std::expected<Policy, HoldError>()>;
  // Gives a taken protection back.
  using Give = std::function<void(Policy)>;

  // This platform's: every acquisition fails with Unsupported.
  HoldState();
  HoldState(Acquire acquire, Give give);
  HoldState(const HoldState&) = delete;
  HoldState& operator=(const HoldState&) = delete;

  // The state every run shares.
  static HoldState& process();

  std::uint64_t holders() const;
  // The policy held, or nothing.
  std::optional<Policy> status() const;

private:
  friend class Hold;
  friend Hold hold(HoldState& state);

  mutable std::mutex mutex_;
  std::uint64_t holders_ = 0;
  std::optional<Policy> status_;
  Acquire acquire_;
  Give give_;
};

// One holder. Move-only; gives the holder back when it goes (or on `release`).
class Hold {
public:
  Hold(Hold&& other) noexcept;
  Hold& operator=(Hold&& other) noexcept;
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold();

  // The failure of the platform acquisition, for the first holder only.
  const std::optional<HoldError>& error() const noexcept { return error_; }
  // The status when this hold was taken: the policy held, or nothing.
  const std::optional<Policy>& status() const noexcept { return status_; }
  // Still holding (not released, not moved from).
  bool held() const noexcept { return state_ != nullptr; }

  // Gives the holder back now; harmless when already given back.
  void release() noexcept;

private:
  friend Hold hold(HoldState& state);
  Hold(HoldState& state, std::optional<HoldError> error, std::optional<Policy> status)
      : state_(&state), error_(std::move(error)), status_(status) {}

  HoldState* state_;
  std::optional<HoldError> error_;
  std::optional<Policy> status_;
};

// Takes a hold on the process-wide state.
Hold hold();
// Takes a hold on `state`.
Hold hold(HoldState& state);

}  // namespace power
