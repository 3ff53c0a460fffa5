// Inputs that the fuzz targets found, kept as cases.
#include <gtest/gtest.h>

#include <string_view>

#include "qel_startup/tokens.hpp"

namespace qel::startup {
namespace {

TEST(FuzzRegressions, TrimmingTextThatEndsInsideAUtf8SequenceKeepsItsBytes) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"\xed", "\xed"},  {"  a\xe2\x80", "a\xe2\x80"},           {"\xf0\x9f\x98 ", "\xf0\x9f\x98"},
      {" \xc2", "\xc2"}, {"\xe3\x80\x80x\xe3\x80", "x\xe3\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace qel::startup
