// The Windows half of the platform layer: UTF-16 at the system's edge, the
// system's error texts, and whole-file replacement.
#include "qel_platform/platform.hpp"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
// Keeps windows.h from defining min and max macros, which would break std::max and std::min in
// this file.
#define NOMINMAX 1
#include <windows.h>

#include <set>
#include <string>

namespace qel::platform {
namespace {

// Building the path from a u8string makes the bytes count as UTF-8; a path built from a plain
// std::string would take them in the ANSI code page.
std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A fresh folder whose name is beyond any ANSI code page.
class WideTempDir {
 public:
  // The process id and a counter that grows with each instance keep folders distinct between
  // concurrent test runs and between tests of one run.
  WideTempDir() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            utf8_path("qel \xe2\x9c\x93 \xce\xb1\xce\xb2 " + std::to_string(::GetCurrentProcessId()) + "-" +
                      std::to_string(++counter));
    std::filesystem::create_directories(path_);
  }
  // Read-only attributes are cleared first, since a test marks a file read-only and remove_all
  // could not delete it otherwise; the error_code forms keep the destructor from throwing.
  ~WideTempDir() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Only file names are kept, so a test can compare the folder's contents with an exact set and see
// that no temporary file was left behind.
std::set<std::filesystem::path> names_in(const std::filesystem::path& folder) {
  std::set<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// The values go in through SetEnvironmentVariableW, so env_text is checked on the UTF-16 path,
// where a lone surrogate has to come back as none and not as replaced text.
TEST(EnvText, ReadAsUtf16AndGivenAsUtf8) {
  struct Case {
    const char* name;
    const wchar_t* value;  // nullptr: unset
    std::optional<std::string> text;
  } cases[] = {
      {"plain", L"abc", "abc"},
      {"beyond the code page", L"\u00e9\u20ac \U0001F600", "\xc3\xa9\xe2\x82\xac \xf0\x9f\x98\x80"},
      {"empty", L"", ""},
      {"a lone surrogate is no text", L"a\xD800z", std::nullopt},
      {"unset", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the case in any failure message, since every case uses the same variable.
    SCOPED_TRACE(c.name);
    ::SetEnvironmentVariableW(L"QEL_TEST_VAR", c.value);
    // A null value passed to SetEnvironmentVariableW removes the variable, which gives the unset
    // case.
    EXPECT_EQ(env_text("QEL_TEST_VAR"), c.text);
  }
  // Longer than a first guess at its size.
  const std::wstring long_value(5000, L'\u00e9');
  ::SetEnvironmentVariableW(L"QEL_TEST_VAR", long_value.c_str());
  // 5000 UTF-16 units go well past env_text's first 64-unit buffer, so its resize-and-retry loop
  // has to run before the text is complete.
  const auto text = env_text("QEL_TEST_VAR");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "\xc3\xa9";
    return s;
  }());
  ::SetEnvironmentVariableW(L"QEL_TEST_VAR", nullptr);
}

// Each message must end with the code in the " (os error N)" form, carry a description before it,
// fit on one line because describe strips the trailing line break, and never be a generic
// unknown-error text.
TEST(OsError, TheSystemsDescriptionOnOneLine) {
  for (int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NO_DATA, ERROR_BROKEN_PIPE}) {
    const std::string message = os_error(code).message;
    SCOPED_TRACE(message);
    const std::string tail = " (os error " + std::to_string(code) + ")";
    ASSERT_TRUE(message.ends_with(tail));
    EXPECT_GT(message.size(), tail.size());
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(message.find("Unknown error"), std::string::npos);
  }
  // A code the system has no words for still reads as one.
  EXPECT_EQ(os_error(0x3FFF1234).message, "system error 1073680948 (os error 1073680948)");
}

// Both the folder and the file name lie outside any ANSI code page, so every call has to go
// through the wide Win32 APIs.
TEST(Files, ReadAndReplacedUnderWidePaths) {
  WideTempDir dir;
  const std::filesystem::path file = dir.path() / utf8_path("tok\xc3\xa9ns.json");
  ASSERT_TRUE(replace_private_file(file, "first").has_value());
  EXPECT_EQ(read_file(file), "first");
  // Replaced whole, with nothing left beside it.
  ASSERT_TRUE(replace_private_file(file, std::string(100000, 'x') + "\r\n\x1a").has_value());
  EXPECT_EQ(read_file(file), std::string(100000, 'x') + "\r\n\x1a");
  // The temporary file that replace_private_file writes must have been renamed onto the target,
  // leaving it as the only entry.
  EXPECT_EQ(names_in(dir.path()), std::set<std::filesystem::path>{file.filename()});
  EXPECT_TRUE(path_exists(file));
}

// Each failure must carry the system's own error code: 2 for a missing file, 5 for the read-only
// refusal and 3 for a folder that does not exist.
TEST(Files, FailuresAreTheSystemsAndLeaveFilesAlone) {
  WideTempDir dir;
  const std::filesystem::path missing = dir.path() / "missing";
  const auto not_there = read_file(missing);
  ASSERT_FALSE(not_there.has_value());
  EXPECT_TRUE(not_there.error().message.ends_with(" (os error 2)")) << not_there.error().message;
  EXPECT_FALSE(path_exists(missing));

  // A read-only target is refused before any temporary file is made, so the old content stays and
  // the folder holds only that file.
  const std::filesystem::path locked = dir.path() / "locked";
  ASSERT_TRUE(replace_private_file(locked, "kept").has_value());
  ::SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY);
  const auto refused = replace_private_file(locked, "new");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.ends_with(" (os error 5)")) << refused.error().message;
  EXPECT_EQ(read_file(locked), "kept");
  EXPECT_EQ(names_in(dir.path()), std::set<std::filesystem::path>{"locked"});

  // Into a folder that does not exist: nothing is created.
  const auto nowhere = replace_private_file(dir.path() / "no" / "file", "x");
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_TRUE(nowhere.error().message.ends_with(" (os error 3)")) << nowhere.error().message;

  // A byte that is not UTF-8 is accepted by replace_private_file, which stores bytes, but
  // read_text_file then rejects it.
  ASSERT_TRUE(replace_private_file(dir.path() / "latin1", "caf\xe9").has_value());
  const auto text = read_text_file(dir.path() / "latin1");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message, "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace qel::platform
