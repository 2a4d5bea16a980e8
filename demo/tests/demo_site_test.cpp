#include <cstdlib>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"
#include "testing/test_server.hpp"

namespace {

TEST(DemoSite, ATakenPortIsSaidPlainly) {
  launcher_lib::testing::TestServer holder;  // holds a port of its own
  launcher_lib::testing::TempDir temp{"avorane-demo-site"};
  const std::string port = std::to_string(holder.port());
  const std::string err = (temp / "err.txt").string();
  const std::string command = std::string(DEMO_SITE_PATH) + " --port " + port + " >/dev/null 2>" + err;
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string said = launcher_lib::testing::read_file(temp / "err.txt");
  EXPECT_NE(said.find("port " + port + " on 127.0.0.1 is already taken"), std::string::npos) << said;
  // Given a port of its own, the site can take another.
  EXPECT_NE(said.find("stop what uses it or pass another --port N"), std::string::npos) << said;
}

}  // namespace
