/*
 * Gives tests a private temporary folder and whole-file reads and writes. TempDir picks a random
 * name under the system temp folder and owns that folder until it is destroyed, when it gives the
 * owner full rights again and removes the tree. read_file and write_file move bytes unchanged in
 * binary mode and throw on failure.
 */
#include "qel_testing/files.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace qel::testing {

TempDir::TempDir() {
  // A name no one else holds: creating the folder fails when it exists.
  const auto base = std::filesystem::temp_directory_path();
  // Seeded from the device each time, so test processes running side by side draw different names.
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "qel-test-%016llx", static_cast<unsigned long long>(random()));
    std::error_code ec;
    // create_directory returns false with no error when the name already exists, so the loop tries
    // another name; any other error ends the search at once.
    if (std::filesystem::create_directory(base / name, ec)) {
      path_ = base / name;
      return;
    }
    if (ec) throw std::system_error(ec, "create " + (base / name).string());
  }
  throw std::runtime_error("no free temporary folder name under " + base.string());
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken rights away from the top folder; adding owner rights back lets
  // remove_all enter it. Errors are kept in ec because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return text;
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  // Missing parent folders are made first, so a test can write a nested path directly.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace qel::testing
