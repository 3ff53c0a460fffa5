// The standard descriptors as Windows treats them.
#include <gtest/gtest.h>

#include <string>

#include "../src/io.hpp"
#include "qel_testing/pipe_session.hpp"

namespace qel::stdio::detail {
namespace {

TEST(WriteAll, AClosedOutputIsAnErrorInTheSystemsWords) {
  const testing::Pipe p = testing::make_pipe();
  testing::close_fd(p.read);
  const auto error = write_all(p.write, "line\n");
  testing::close_fd(p.write);
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(testing::is_closed_pipe_error(*error)) << *error;
  // One line, the description without the line break the system ends it with.
  EXPECT_EQ(error->find_first_of("\r\n"), std::string::npos) << *error;
}

TEST(ReadSome, AClosedInputIsItsEnd) {
  const testing::Pipe p = testing::make_pipe();
  testing::close_fd(p.write);
  char buf[8];
  EXPECT_EQ(read_some(p.read, buf, sizeof buf), std::optional<std::size_t>(0));
  testing::close_fd(p.read);
}

}  // namespace
}  // namespace qel::stdio::detail
