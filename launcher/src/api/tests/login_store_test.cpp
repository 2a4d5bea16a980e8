#include "api/login_store.hpp"

#include <gtest/gtest.h>

#include "api/session.hpp"
#include "runtime/runtime.hpp"

namespace launcher_lib {
namespace {

runtime::Runtime& test_runtime() {
  static runtime::Runtime runtime(runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  return runtime;
}

TEST(LoginStore, KeepsNothing) {
  auto& runtime = test_runtime();
  for (bool test_server : {false, true}) {
    EXPECT_FALSE(runtime.block_on(save_login(api::Secret(std::string(64, 'a')), "léa", test_server)));
    runtime.block_on(forget_login(test_server));
    EXPECT_FALSE(runtime.block_on(load_login(test_server)));
  }
}

TEST(ForgetSession, EmptiesTheSlot) {
  auto& runtime = test_runtime();
  std::optional<OpenSession> empty;
  runtime.block_on([&] { return forget_session(empty, false); });
  EXPECT_FALSE(empty);
  for (bool remembered : {false, true}) {
    std::optional<OpenSession> slot = OpenSession{api::Secret(std::string(40, 't')), "léa", remembered};
    runtime.block_on([&] { return forget_session(slot, true); });
    EXPECT_FALSE(slot);
  }
}

}  // namespace
}  // namespace launcher_lib
