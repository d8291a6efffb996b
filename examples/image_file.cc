// Whole-file reading and writing, and the choice between PNG and netpbm files.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "examples/example_image.h"
#include "examples/netpbm_file.h"
#include "examples/png_file.h"

namespace vog_examples {
namespace {

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = strlen(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[text.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return "cannot open " + path + ": " + strerror(errno);
  bytes->clear();
  uint8_t chunk[1 << 16];
  size_t got = 0;
  while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) {
    bytes->insert(bytes->end(), chunk, chunk + got);
  }
  const bool failed = ferror(file) != 0;
  const int read_errno = errno;
  fclose(file);
  if (failed) return "cannot read " + path + ": " + strerror(read_errno);
  return "";
}

std::string WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return "cannot create " + path + ": " + strerror(errno);
  const bool written = size == 0 || fwrite(data, 1, size, file) == size;
  const int write_errno = errno;
  if (fclose(file) != 0 || !written) {
    return "cannot write " + path + ": " + strerror(written ? errno : write_errno);
  }
  return "";
}

std::string ReadImageFile(const std::string& path, ExampleImage* image) {
  std::vector<uint8_t> bytes;
  std::string error = ReadWholeFile(path, &bytes);
  if (!error.empty()) return error;
  if (LooksLikePng(bytes)) {
    error = DecodePng(bytes, image);
  } else if (LooksLikeNetpbm(bytes)) {
    error = DecodeNetpbm(bytes, image);
  } else {
    error = "not a PNG, PAM, PGM or PPM file";
  }
  return error.empty() ? error : path + ": " + error;
}

std::string WriteImageFile(const std::string& path, const ExampleImage& image) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (EndsWith(path, ".png")) {
    error = EncodePng(image, &bytes);
  } else if (EndsWith(path, ".pgm")) {
    error = EncodeNetpbm(NetpbmKind::kPgm, image, &bytes);
  } else if (EndsWith(path, ".ppm")) {
    error = EncodeNetpbm(NetpbmKind::kPpm, image, &bytes);
  } else {
    error = EncodeNetpbm(NetpbmKind::kPam, image, &bytes);
  }
  if (!error.empty()) return path + ": " + error;
  return WriteWholeFile(path, bytes.data(), bytes.size());
}

}  // namespace vog_examples
