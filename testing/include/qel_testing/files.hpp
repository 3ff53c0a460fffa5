// Files for tests: a temporary folder of their own, whole-file reads and
// writes that fail loudly.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qel::testing {

// A fresh folder under the system's temporary folder, removed with all it
// holds when destroyed (even after a test took its permissions away).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole file, byte for byte; throws when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Replaces the file with `content`, making its folder first; throws when it
// cannot.
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace qel::testing
