// Test helper: a fresh directory removed with everything in it when the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vexal::test {

// Owns one uniquely named directory under the system's temporary folder, from construction to
// destruction; copying is disabled because two owners would both delete the same tree.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mat_test_XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer of `pattern`.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // A test may have taken away the directory's write permission, which would block removing its
    // entries; only the top directory is restored.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> fileBytes(const std::string& path) {
  // A file that cannot be opened yields an empty vector, just like an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vexal::test
