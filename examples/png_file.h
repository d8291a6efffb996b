// SPDX-License-Identifier: BSD-3-Clause
// Reading and writing PNG files through libpng, with their ICC profile, Exif and XMP.
#ifndef EXAMPLES_PNG_FILE_H_
#define EXAMPLES_PNG_FILE_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "examples/example_image.h"

namespace vog_examples {

// Whether `bytes` start with the PNG signature.
bool LooksLikePng(const std::vector<uint8_t>& bytes);

// Decodes a whole PNG file. Palette and low-bit-depth images come out as
// 8-bit samples, transparency chunks as an alpha channel; the iCCP profile
// (its bytes as stored, whatever libpng would make of them), the eXIf chunk
// and an iTXt chunk of keyword "XML:com.adobe.xmp" are kept. A size the
// file is too small to hold is refused before any pixel memory is taken.
// Empty result on success, else why it was refused.
std::string DecodePng(const std::vector<uint8_t>& bytes, ExampleImage* image);

// Encodes `image` as an 8- or 16-bit PNG (other bit depths are refused) with
// its profile (written as it is) and metadata.
std::string EncodePng(const ExampleImage& image, std::vector<uint8_t>* bytes);

}  // namespace vog_examples

#endif  // EXAMPLES_PNG_FILE_H_
