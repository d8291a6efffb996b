// Reading whole files in tests (fixtures from Debian packages such as
// icc-profiles-free).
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

}  // namespace testing
}  // namespace vog

#endif  // TESTING_READ_FILE_H_
