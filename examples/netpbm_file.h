// SPDX-License-Identifier: BSD-3-Clause
// Reading and writing the binary netpbm formats: PGM (P5), PPM (P6) and PAM (P7).
#ifndef EXAMPLES_NETPBM_FILE_H_
#define EXAMPLES_NETPBM_FILE_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "examples/example_image.h"

namespace vog_examples {

enum class NetpbmKind { kPgm, kPpm, kPam };

// Whether `bytes` start like one of the three formats.
bool LooksLikeNetpbm(const std::vector<uint8_t>& bytes);

// Decodes a whole file. Empty result on success, else why it was refused.
std::string DecodeNetpbm(const std::vector<uint8_t>& bytes, ExampleImage* image);

// The header of a file of `kind` holding `image`, whose samples follow it as
// they are (metadata is dropped: the formats have no place for it). PGM
// takes grey images only and PPM RGB ones. Empty result on success, else
// why the image does not fit.
std::string NetpbmHeader(NetpbmKind kind, const ExampleImage& image, std::string* header);

}  // namespace vog_examples

#endif  // EXAMPLES_NETPBM_FILE_H_
