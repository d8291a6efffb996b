// The in-memory picture the example programs read from and write to image files.
#ifndef EXAMPLES_EXAMPLE_IMAGE_H_
#define EXAMPLES_EXAMPLE_IMAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vog_examples {

// Interleaved samples, rows packed. Samples of more than 8 bits take two
// bytes, big-endian (the order of both PNG and the netpbm formats).
struct ExampleImage {
  uint32_t xsize = 0;
  uint32_t ysize = 0;
  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA.
  uint32_t channels = 0;
  // Significant bits of each sample, 1 to 16; every sample is below 2^bits.
  uint32_t bits = 8;
  std::vector<uint8_t> samples;
  // An ICC profile of the colour, or empty for sRGB.
  std::vector<uint8_t> icc;
  // Exif data as a TIFF structure (starting "II" or "MM"), or empty.
  std::vector<uint8_t> exif;
  // XMP packet, or empty.
  std::vector<uint8_t> xmp;
  // The file described its colour in a way not read here (PNG gAMA or cHRM
  // without sRGB or iCCP), so it is taken as sRGB.
  bool colour_taken_as_srgb = false;

  size_t BytesPerSample() const { return bits > 8 ? 2 : 1; }
  bool HasAlpha() const { return channels == 2 || channels == 4; }
};

// Whether `bytes` start like a JPEG file (SOI and the next marker's FF).
bool LooksLikeJpeg(const std::vector<uint8_t>& bytes);

// Decodes a PNG, PAM, PGM or PPM file, told apart by its first bytes.
// Returns an empty string on success, else why not.
std::string DecodeImage(const std::vector<uint8_t>& bytes, ExampleImage* image);
// Writes a PNG file when `path` ends in ".png", else a netpbm file: PGM for
// ".pgm", PPM for ".ppm" (grey and RGB images without alpha), PAM for
// anything else ("-": standard output). Same result convention.
std::string WriteImageFile(const std::string& path, const ExampleImage& image);

// Whether `path` ends in `suffix` (ASCII letters of any case).
bool EndsWith(const std::string& path, const char* suffix);

}  // namespace vog_examples

#endif  // EXAMPLES_EXAMPLE_IMAGE_H_
