// Every end-to-end test skips when the program under test cannot run here
// (a Windows build not made, no wine).
#include <gtest/gtest.h>

#include "qel_testing/program.hpp"

namespace {

// A skip in the global set-up runs no test but reports them passed: the
// mark in the message is what ctest reads a skip from.
class ProgramAvailable : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto& why = qel::testing::program().unavailable;
    if (!why.empty()) GTEST_SKIP() << "[  SKIPPED ] " << why;
  }
};

[[maybe_unused]] const auto* const kProgramAvailable = ::testing::AddGlobalTestEnvironment(new ProgramAvailable);

}  // namespace
