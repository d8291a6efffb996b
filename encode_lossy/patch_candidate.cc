// SPDX-License-Identifier: BSD-3-Clause
// Patch candidates: their comparisons and the colour constants.
#include "encode_lossy/patch_candidate.h"

#include <string.h>

namespace vog {

// Sizes both sample sets to xsize * ysize zeros per channel and drops the old positions.
void PatchCandidate::Reset(uint64_t xsize, uint64_t ysize) {
  width = xsize;
  height = ysize;
  for (size_t c = 0; c < 3; ++c) {
    pixels[c].assign(xsize * ysize, 0);
    fpixels[c].assign(xsize * ysize, 0.0f);
  }
  positions.clear();
}

// Compares size and `pixels` only; `fpixels` and `positions` may differ between equal candidates.
bool operator==(const PatchCandidate& a, const PatchCandidate& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (size_t c = 0; c < 3; ++c) {
    if (a.pixels[c] != b.pixels[c]) return false;
  }
  return true;
}

// Orders by width, height, then channel bytes, so neither of two equal candidates sorts before the
// other.
bool operator<(const PatchCandidate& a, const PatchCandidate& b) {
  if (a.width != b.width) return a.width < b.width;
  if (a.height != b.height) return a.height < b.height;
  const size_t n = a.width * a.height;
  for (size_t c = 0; c < 3; ++c) {
    // An empty vector's data() may be null, which memcmp must not be given even for zero bytes.
    const int order = n == 0 ? 0 : memcmp(a.pixels[c].data(), b.pixels[c].data(), n);
    if (order != 0) return order < 0;
  }
  return false;
}

// The constants are static, so the returned reference stays valid.
const PatchColourSpace& PatchColourSpaceFor(bool is_xyb) {
  static constexpr PatchColourSpace kXyb = {{0.01615f, 0.08875f, 0.1922f}, {30.0f, 3.0f, 1.0f}};
  static constexpr PatchColourSpace kOther = {{20.0f / 255, 22.0f / 255, 20.0f / 255},
                                              {0.017f * 255, 0.02f * 255, 0.017f * 255}};
  return is_xyb ? kXyb : kOther;
}

}  // namespace vog
