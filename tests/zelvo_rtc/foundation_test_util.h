/*
 * Gives tests a scratch folder and whole-file byte reads and writes. The folder exists from
 * construction to destruction of its TempFolder, so paths taken from it must not be used after
 * that.
 */
#ifndef TESTS_ZELVO_RTC_FOUNDATION_TEST_UTIL_H_
#define TESTS_ZELVO_RTC_FOUNDATION_TEST_UTIL_H_

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace foundation_test {

// A fresh folder of its own for each test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "foundation-XXXXXX").string();
    // mkdtemp rewrites the X's in place, so it needs a writable, null-terminated copy; if it
    // fails, path_ stays empty.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()))
      path_ = name.data();
  }
  ~TempFolder() {
    // With an error_code, a failed removal is not thrown out of the destructor.
    std::error_code ignored;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  // The names in a folder, sorted.
  std::vector<std::string> Names() const { return Names(path_); }
  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // A failed ASSERT returns only from this helper; the calling test runs on.
  ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened gives an empty string, just like an empty file.
inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace foundation_test

#endif  // TESTS_ZELVO_RTC_FOUNDATION_TEST_UTIL_H_
