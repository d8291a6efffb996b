// SPDX-License-Identifier: BSD-3-Clause
// Reading whole files in tests: the project's fixtures, and files from Debian
// packages such as icc-profiles-free.
#ifndef TESTING_READ_FILE_H_
#define TESTING_READ_FILE_H_

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace vog {
namespace testing {

// Where Debian's icc-profiles-free package puts its profiles.
inline constexpr char kSystemIccProfileDir[] = "/usr/share/color/icc";

// The file's bytes, or nothing when it cannot be opened.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  uint8_t buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  fclose(file);
  return bytes;
}

// The path of fixture `name` (a file of testing/fixtures), in the directory
// that the test's build gives as VOG_FIXTURE_DIR.
inline std::string FixturePath(const char* name) {
#ifdef VOG_FIXTURE_DIR
  return std::string(VOG_FIXTURE_DIR) + "/" + name;
#else
  return name;
#endif
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_READ_FILE_H_
