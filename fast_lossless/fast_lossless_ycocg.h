// SPDX-License-Identifier: BSD-3-Clause
// The fast lossless encoder's split of interleaved 8-bit RGB rows into the
// planes of the reversible colour transform, a vector of pixels at a time.
#ifndef FAST_LOSSLESS_FAST_LOSSLESS_YCOCG_H_
#define FAST_LOSSLESS_FAST_LOSSLESS_YCOCG_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// For x in [0, xs), with R, G, B the bytes of pixel x of `rgb`:
// Co = R - B, t = B + (Co >> 1), Cg = G - t, Y = t + (Cg >> 1), stored at
// planes[0][x] (Y), planes[1][x] (Co) and planes[2][x] (Cg). Returns every
// byte read ORed together. Reads exactly 3 * xs bytes.
uint32_t FastLosslessYCoCgRow(const uint8_t* rgb, size_t xs, int32_t* const* planes);
uint32_t FastLosslessYCoCgRowScalar(const uint8_t* rgb, size_t xs, int32_t* const* planes);

}  // namespace vog

#endif  // FAST_LOSSLESS_FAST_LOSSLESS_YCOCG_H_
