#include "api/login_store.hpp"

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"

namespace launcher_lib {
namespace {

TEST(LoginStore, KeepsNothing) {
  runtime::Runtime runtime(runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  for (bool test_server : {false, true}) {
    EXPECT_FALSE(runtime.block_on(save_login(std::string(64, 'a'), "léa", test_server)));
    runtime.block_on(forget_login(test_server));
  }
}

}  // namespace
}  // namespace launcher_lib
