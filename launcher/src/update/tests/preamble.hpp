// The names most of the update engine's tests use, in one using-directive at
// the top of the test's own namespace:
//
//   namespace {
//   using namespace update_test::preamble;
//
// A test inside namespace launcher_lib::update keeps its own
// `namespace fs = std::filesystem;`: there the engine's file helpers
// (launcher_lib::update::disk) would hide the one given here.
#pragma once

#include <chrono>
#include <filesystem>

#include "testing/temp_dir.hpp"

namespace launcher_lib::update {}

namespace update_test::preamble {

namespace fs = std::filesystem;
namespace update = launcher_lib::update;
using namespace std::chrono_literals;
using launcher_lib::testing::read_file;
using launcher_lib::testing::TempDir;
using launcher_lib::testing::write_file;

}  // namespace update_test::preamble
