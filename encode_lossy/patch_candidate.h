// SPDX-License-Identifier: BSD-3-Clause
// A patch candidate: a small shape found in the frame (a glyph on a flat
// background, or a dot), with its content and the places it occurs; and the
// colour constants the patch search compares pixels with.
#ifndef ENCODE_LOSSY_PATCH_CANDIDATE_H_
#define ENCODE_LOSSY_PATCH_CANDIDATE_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

namespace vog {

// Candidates are at most this wide and high.
inline constexpr size_t kMaxPatchSide = 32;

struct PatchCandidatePosition {
  uint32_t x = 0;
  uint32_t y = 0;
};

// The content is held at its own size, width × height samples per channel,
// row-major: a candidate costs what its pixels do, however many the frame
// holds.
struct PatchCandidate {
  uint64_t width = 0;
  uint64_t height = 0;
  // The content quantised by the channels' steps (low 8 bits of the
  // truncated value); what makes two occurrences the same shape. Dots leave
  // them 0.
  std::array<std::vector<uint8_t>, 3> pixels;
  // The content less its background colour, as the reference frame holds it.
  std::array<std::vector<float>, 3> fpixels;
  std::vector<PatchCandidatePosition> positions;

  // Sizes and zeroes the six planes.
  void Reset(uint64_t xsize, uint64_t ysize);
};

// Same size and the same quantised content.
bool operator==(const PatchCandidate& a, const PatchCandidate& b);
// By width, then height, then the quantised planes in order, bytewise.
bool operator<(const PatchCandidate& a, const PatchCandidate& b);

// What the comparisons of one colour space use: the quantisation step and
// the weight of each channel.
struct PatchColourSpace {
  float steps[3];
  float weights[3];
};

// The constants of XYB images, or of the other colour spaces (modular
// frames).
const PatchColourSpace& PatchColourSpaceFor(bool is_xyb);

// Σ_c |a_c − b_c| × weight_c.
inline float WeightedColourDistance(const PatchColourSpace& space, const float a[3],
                                    const float b[3]) {
  float sum = 0.0f;
  for (size_t c = 0; c < 3; ++c) {
    const float d = a[c] - b[c];
    sum = __builtin_fmaf(d < 0.0f ? -d : d, space.weights[c], sum);
  }
  return sum;
}

// Every channel within 1e-4; false when either holds NaN.
inline bool SamePatchPixel(const float a[3], const float b[3]) {
  for (size_t c = 0; c < 3; ++c) {
    const float d = a[c] - b[c];
    if (!(d <= 1e-4f && d >= -1e-4f)) return false;
  }
  return true;
}

}  // namespace vog

#endif  // ENCODE_LOSSY_PATCH_CANDIDATE_H_
