/*
 * Tests the POSIX platform layer: where the config, tokens and token files are placed from
 * XDG_CONFIG_HOME and HOME, how env_text treats malformed UTF-8 and empty values, and what is_utf8
 * accepts. ScopedEnv changes each variable only for one block and puts it back after.
 */
#include "qel_platform/platform.hpp"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <future>

namespace qel::platform {
namespace {

// Sets or unsets a variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied into a std::string before setenv or unsetenv runs, because those calls
  // may invalidate the pointer that getenv returned.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores the value seen at construction, or unsets the variable when it had none.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not owned: the name must outlive the object, which the string literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

// Each case also pins the fallback: with no usable folder the bare file names resolve against the
// working folder.
TEST(ConfigFolder, XdgConfigHomeThenHomeThenTheWorkingFolder) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string config, tokens, token;
  } cases[] = {
      {"/x/cfg", "/h", "/x/cfg/qel/config.toml", "/x/cfg/qel/tokens.json", "/x/cfg/qel/token"},
      {std::nullopt, "/h", "/h/.config/qel/config.toml", "/h/.config/qel/tokens.json", "/h/.config/qel/token"},
      // An empty or relative XDG_CONFIG_HOME does not count.
      {"", "/h", "/h/.config/qel/config.toml", "/h/.config/qel/tokens.json", "/h/.config/qel/token"},
      {"rel", "/h", "/h/.config/qel/config.toml", "/h/.config/qel/tokens.json", "/h/.config/qel/token"},
      {std::nullopt, std::nullopt, "qel.toml", "qel-tokens.json", "qel-token"},
      {std::nullopt, "", "qel.toml", "qel-tokens.json", "qel-token"},
  };
  // Both guards end with each iteration, so every case starts from the variables as they were
  // before the test.
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(config_file_path().string(), c.config);
    EXPECT_EQ(tokens_file_path().string(), c.tokens);
    EXPECT_EQ(token_file_path().string(), c.token);
  }
}

// Once the last block ends the variable is unset again, so the final check expects none and not an
// empty text; an empty value and no value are told apart.
TEST(EnvText, InvalidUtf8CountsAsUnset) {
  {
    ScopedEnv v("QEL_TEST_VAR", "ok \xc3\xa9");
    EXPECT_EQ(env_text("QEL_TEST_VAR"), "ok \xc3\xa9");
  }
  {
    ScopedEnv v("QEL_TEST_VAR", "bad \xff");
    EXPECT_EQ(env_text("QEL_TEST_VAR"), std::nullopt);
  }
  {
    ScopedEnv v("QEL_TEST_VAR", "");
    EXPECT_EQ(env_text("QEL_TEST_VAR"), "");
  }
  EXPECT_EQ(env_text("QEL_TEST_VAR"), std::nullopt);
}

// The first two inputs are well formed; each later one breaks UTF-8 in a different way, as its
// comment names.
TEST(Utf8, WellFormedOnly) {
  EXPECT_TRUE(is_utf8(""));
  EXPECT_TRUE(is_utf8("a\xc3\xa9\xe2\x80\xa6\xf0\x9f\x98\x80"));
  EXPECT_FALSE(is_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_utf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_FALSE(is_utf8("\xe2\x80"));          // cut short
  EXPECT_FALSE(is_utf8("\x80"));
}

}  // namespace
}  // namespace qel::platform
