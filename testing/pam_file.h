// SPDX-License-Identifier: BSD-3-Clause
// Reading 8-bit PAM files in tests: the pictures that files under
// testing/fixtures were made from, or that made an encoder fail.
#ifndef TESTING_PAM_FILE_H_
#define TESTING_PAM_FILE_H_

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "testing/read_file.h"

namespace vog {
namespace testing {

struct PamPicture {
  uint32_t xsize = 0;
  uint32_t ysize = 0;
  // Samples per pixel: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
  uint32_t channels = 0;
  // Interleaved, row after row.
  std::vector<uint8_t> samples;
};

// The picture in the PAM file at `path` (header lines "WIDTH", "HEIGHT",
// "DEPTH", "MAXVAL 255", any "TUPLTYPE", then "ENDHDR"); false when the
// file is missing or holds anything else.
inline bool ReadPamFile(const std::string& path, PamPicture* picture) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  if (text.compare(0, 3, "P7\n") != 0) return false;
  size_t at = 3;
  uint32_t maxval = 0;
  for (;;) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line == "ENDHDR") break;
    const size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    const std::string key = line.substr(0, space);
    if (key == "TUPLTYPE") continue;
    const uint32_t value = static_cast<uint32_t>(strtoul(line.c_str() + space + 1, nullptr, 10));
    if (key == "WIDTH") picture->xsize = value;
    if (key == "HEIGHT") picture->ysize = value;
    if (key == "DEPTH") picture->channels = value;
    if (key == "MAXVAL") maxval = value;
  }
  const size_t size = size_t{picture->xsize} * picture->ysize * picture->channels;
  if (maxval != 255 || picture->channels == 0 || picture->channels > 4 || size == 0 ||
      bytes.size() - at != size) {
    return false;
  }
  picture->samples.assign(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.end());
  return true;
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_PAM_FILE_H_
