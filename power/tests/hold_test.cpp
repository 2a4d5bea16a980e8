#include "power/hold.hpp"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace power {
namespace {

TEST(Hold, ThisPlatformIsUnsupportedAndOnlyTheFirstHolderHearsOfIt) {
  HoldState& state = HoldState::process();
  ASSERT_EQ(state.holders(), 0u);
  {
    Hold first = hold();
    ASSERT_TRUE(first.error().has_value());
    EXPECT_EQ(first.error()->kind, HoldErrorKind::Unsupported);
    EXPECT_EQ(first.error()->text(), kUnsupportedText);
    EXPECT_FALSE(first.status().has_value());

    Hold second = hold();
    EXPECT_FALSE(second.error().has_value());
    EXPECT_FALSE(second.status().has_value());
    EXPECT_EQ(state.holders(), 2u);
  }
  EXPECT_EQ(state.holders(), 0u);
  EXPECT_FALSE(state.status().has_value());

  // Once every holder is gone, the next one tries again and hears of it again.
  Hold again = hold();
  ASSERT_TRUE(again.error().has_value());
  EXPECT_EQ(again.error()->kind, HoldErrorKind::Unsupported);
}

// A platform stand-in that counts what it is asked to do.
struct Platform {
  explicit Platform(std::expected<Policy, HoldError> a) : answer(std::move(a)) {}

  std::expected<Policy, HoldError> answer;
  int acquired = 0;
  std::vector<Policy> given;
  HoldState state{[this] {
                    ++acquired;
                    return answer;
                  },
                  [this](Policy p) { given.push_back(p); }};
};

TEST(Hold, APolicyTakenIsSharedAndGivenBackByTheLastHolder) {
  Platform platform(Policy{7});
  HoldState& state = platform.state;

  Hold first = hold(state);
  Hold second = hold(state);
  EXPECT_EQ(platform.acquired, 1);
  EXPECT_EQ(first.status(), Policy{7});
  EXPECT_EQ(second.status(), Policy{7});
  EXPECT_FALSE(first.error().has_value());
  EXPECT_EQ(state.status(), Policy{7});

  first.release();
  first.release();  // a second release gives nothing back twice
  EXPECT_EQ(state.holders(), 1u);
  EXPECT_TRUE(platform.given.empty());

  Hold moved = std::move(second);
  EXPECT_FALSE(second.held());  // NOLINT(bugprone-use-after-move): what a move leaves
  EXPECT_EQ(state.holders(), 1u);
  moved.release();
  EXPECT_EQ(state.holders(), 0u);
  EXPECT_EQ(platform.given, std::vector<Policy>{7});
  EXPECT_FALSE(state.status().has_value());
}

TEST(Hold, AFailureOfAnotherKindGoesToTheFirstHolderAndNothingIsHeld) {
  Platform platform(std::unexpected(HoldError{HoldErrorKind::Other, "refusé"}));
  HoldState& state = platform.state;
  {
    Hold first = hold(state);
    Hold second = hold(state);
    EXPECT_EQ(first.error(), (HoldError{HoldErrorKind::Other, "refusé"}));
    EXPECT_FALSE(second.error().has_value());
    EXPECT_FALSE(first.status().has_value());
    EXPECT_EQ(platform.acquired, 1);
  }
  EXPECT_TRUE(platform.given.empty());  // nothing was taken, nothing is given back

  // Move-assigning over a live hold gives the overwritten holder back.
  Hold a = hold(state);
  Hold b = hold(state);
  a = std::move(b);
  EXPECT_EQ(state.holders(), 1u);
}

}  // namespace
}  // namespace power
