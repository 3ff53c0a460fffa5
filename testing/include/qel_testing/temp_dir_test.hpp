// A test fixture with a temporary folder of its own. Header-only: the suites
// that use it link GoogleTest already.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "qel_testing/files.hpp"

namespace qel::testing {

class TempDirTest : public ::testing::Test {
 protected:
  TempDir dir;

  std::filesystem::path file(std::string_view name) const { return dir.path() / name; }
};

}  // namespace qel::testing
