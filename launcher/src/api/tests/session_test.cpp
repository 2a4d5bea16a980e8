#include "api/session.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"

namespace launcher_lib {
namespace {

TEST(ForgetSession, EmptiesTheSlotWhateverItHeld) {
  runtime::Runtime runtime(runtime::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1});
  std::optional<OpenSession> slot;
  runtime.block_on(forget_session(slot, false));
  EXPECT_FALSE(slot);
  for (const bool remembered : {false, true}) {
    slot = OpenSession{api::Secret(std::string(48, 't')), "léa", remembered};
    runtime.block_on(forget_session(slot, remembered));
    EXPECT_FALSE(slot) << remembered;
  }
}

}  // namespace
}  // namespace launcher_lib
