// The choice between PNG and netpbm files, by their first bytes or the name.
#include <string.h>

#include <string>
#include <vector>

#include "examples/example_image.h"
#include "examples/file_io.h"
#include "examples/netpbm_file.h"
#include "examples/png_file.h"

namespace vog_examples {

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

bool LooksLikeJpeg(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

std::string DecodeImage(const std::vector<uint8_t>& bytes, ExampleImage* image) {
  if (bytes.empty()) return "the file is empty";
  if (LooksLikePng(bytes)) return DecodePng(bytes, image);
  if (LooksLikeNetpbm(bytes)) return DecodeNetpbm(bytes, image);
  return "not a JPEG, PNG, PAM, PGM or PPM file";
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
