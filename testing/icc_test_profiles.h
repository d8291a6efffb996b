// SPDX-License-Identifier: BSD-3-Clause
// ICC profiles for tests: one written byte by byte, the encoded form of a
// profile, and the profiles the codec synthesises from enumerated colour
// fields.
#ifndef TESTING_ICC_TEST_PROFILES_H_
#define TESTING_ICC_TEST_PROFILES_H_

#include <stdint.h>

#include <vector>

#include <vog/color_encoding.h>

namespace vog {
namespace testing {

// A display profile in the shape the synthesis code produces: header, a tag
// table whose rXYZ/gXYZ/bXYZ entries follow each other and whose three TRC
// entries share one curve, then typed tag contents.
std::vector<uint8_t> MakeDisplayProfile();

// The display profile with one more, private tag: a grid x grid x grid
// table of three 16-bit samples (384 kB for a grid of 40), smooth with a
// little noise, as a large device link table would be.
std::vector<uint8_t> MakeLargeTableProfile(uint32_t grid);

// The encoded form of a profile (PredictIccProfile), or nothing when it is
// refused.
std::vector<uint8_t> PredictedIccProfile(const std::vector<uint8_t>& icc);

// A public colour encoding of these enumerated fields, every other field 0.
VogColorEncoding EnumeratedColourEncoding(VogColorSpace space, VogWhitePoint white_point,
                                          VogPrimaries primaries, VogTransferFunction transfer,
                                          VogRenderingIntent intent);

// The profile the codec synthesises for `encoding`, read first as the codec
// reads a public record (which fills in the chromaticities of named white
// points and primaries). Empty when the encoding is refused.
std::vector<uint8_t> SynthesisedIccProfile(const VogColorEncoding& encoding);

}  // namespace testing
}  // namespace vog

#endif  // TESTING_ICC_TEST_PROFILES_H_
