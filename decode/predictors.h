// SPDX-License-Identifier: BSD-3-Clause
// Predictors and properties of modular coding: the causal neighbourhood with
// its edge rules, the fourteen predictors, the property vector and the
// reference properties taken from earlier channels.
#ifndef DECODE_PREDICTORS_H_
#define DECODE_PREDICTORS_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "core/always_inline.h"
#include "core/branchless.h"
#include "decode/ma_tree.h"
#include "decode/modular_image.h"
#include "decode/weighted_predictor.h"

namespace vog {

// Gradient N + W - NW clamped to [min(N, W), max(N, W)], which is the
// median of N, W and the gradient. With k = N - NW the gradient is W + k, so
// the median is W + (N - W) clamped to [min(0, k), max(0, k)]: written so,
// W (the sample just decoded, in a decoding loop) passes through one
// subtraction, one clamp and one addition, and the bounds come from the row
// above. The result lies between N and W, so the 64-bit intermediates give
// it exactly. The clamp is arithmetic: which bound applies follows the data.
VOG_ALWAYS_INLINE int32_t ClampedGradient(int32_t n, int32_t w, int32_t nw) {
  const int64_t k = int64_t{n} - nw;
  const int64_t k_lo = k & (k >> 63);
  const int64_t k_hi = k - k_lo;
  const int64_t towards_n = int64_t{n} - w;
  return static_cast<int32_t>(w + MinBranchless(k_hi, MaxBranchless(k_lo, towards_n)));
}

// 32-bit wrapping helpers for the property vector.
inline int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// |INT32_MIN| stays INT32_MIN, as 32-bit two's complement gives it.
inline int32_t WrapAbs(int32_t a) {
  const uint32_t u = static_cast<uint32_t>(a);
  return static_cast<int32_t>(a < 0 ? 0u - u : u);
}

// The neighbours of (x, y) in a channel of width w; `pos` points at the
// sample, `stride` is the row distance in samples. Rows above y must exist.
inline Neighbourhood GetNeighbourhood(const int32_t* pos, intptr_t stride, size_t x, size_t y,
                                      size_t w) {
  Neighbourhood nb;
  const int32_t* above = pos - stride;
  nb.w = x > 0 ? pos[-1] : (y > 0 ? above[0] : 0);
  nb.n = y > 0 ? above[0] : nb.w;
  nb.nw = (x > 0 && y > 0) ? above[-1] : nb.w;
  nb.ne = (x + 1 < w && y > 0) ? above[1] : nb.n;
  nb.ww = x > 1 ? pos[-2] : nb.w;
  nb.nn = y > 1 ? above[-stride] : nb.n;
  nb.nee = (x + 2 < w && y > 0) ? above[2] : nb.ne;
  return nb;
}

// The prediction of every predictor but the weighted one (which yields 0).
// Divisions truncate toward zero in 64 bits.
VOG_ALWAYS_INLINE int64_t PredictFromNeighbourhood(const Neighbourhood& nb, uint32_t predictor) {
  const int64_t n = nb.n, w = nb.w, nw = nb.nw, ne = nb.ne, nn = nb.nn, ww = nb.ww, nee = nb.nee;
  switch (predictor) {
    case kPredictZero: return 0;
    case kPredictWest: return w;
    case kPredictNorth: return n;
    case kPredictAverageWestNorth: return (w + n) / 2;
    case kPredictSelect: {
      const int64_t grad_n = n - nw < 0 ? nw - n : n - nw;
      const int64_t grad_w = w - nw < 0 ? nw - w : w - nw;
      return grad_n < grad_w ? w : n;
    }
    case kPredictGradient: return ClampedGradient(nb.n, nb.w, nb.nw);
    case kPredictNorthEast: return ne;
    case kPredictNorthWest: return nw;
    case kPredictWestWest: return ww;
    case kPredictAverageWestNorthWest: return (w + nw) / 2;
    case kPredictAverageNorthNorthWest: return (n + nw) / 2;
    case kPredictAverageNorthNorthEast: return (n + ne) / 2;
    case kPredictAverageAll: return (6 * n - 2 * nn + 7 * w + ww + nee + 3 * ne + 8) / 16;
    default: return 0;
  }
}

inline int64_t PredictOne(size_t w, const int32_t* pos, intptr_t stride, size_t x, size_t y,
                          uint32_t predictor) {
  return PredictFromNeighbourhood(GetNeighbourhood(pos, stride, x, y, w), predictor);
}

// The stored sample for a guess, a multiplier and an unpacked residual:
// computed modulo 2^32, as the stored sample is 32 bits wide.
inline int32_t ReconstructSample(int64_t guess, uint32_t multiplier, int32_t residual) {
  return static_cast<int32_t>(static_cast<uint32_t>(
      static_cast<uint64_t>(guess) + static_cast<uint64_t>(multiplier) *
                                         static_cast<uint64_t>(static_cast<int64_t>(residual))));
}

// Properties 3..14 of sample x from its neighbourhood; entry 9 still holds
// the previous sample's gradient on entry and carries this one's on exit.
inline void FillNeighbourhoodProperties(int32_t* properties, size_t x, const Neighbourhood& nb) {
  properties[3] = static_cast<int32_t>(x);
  properties[4] = WrapAbs(nb.n);
  properties[5] = WrapAbs(nb.w);
  properties[6] = nb.n;
  properties[7] = nb.w;
  properties[8] = WrapSub(nb.w, properties[9]);
  properties[9] = WrapSub(WrapAdd(nb.w, nb.n), nb.nw);
  properties[10] = WrapSub(nb.w, nb.nw);
  properties[11] = WrapSub(nb.nw, nb.n);
  properties[12] = WrapSub(nb.n, nb.ne);
  properties[13] = WrapSub(nb.n, nb.nn);
  properties[14] = WrapSub(nb.w, nb.ww);
}

// Properties 9..12 alone, for trees that read no other property of the
// neighbourhood.
VOG_ALWAYS_INLINE void FillDifferenceProperties(int32_t* properties, const Neighbourhood& nb) {
  properties[9] = WrapSub(WrapAdd(nb.w, nb.n), nb.nw);
  properties[10] = WrapSub(nb.w, nb.nw);
  properties[11] = WrapSub(nb.nw, nb.n);
  properties[12] = WrapSub(nb.n, nb.ne);
}

struct PredictionResult {
  uint32_t histogram;
  uint32_t multiplier;
  int64_t guess;
  uint32_t predictor;
};

// Fills properties 3..14 from the neighbourhood (entry 9 carries the previous
// sample's gradient into entry 8), walks the tree and predicts. With `wp`
// given, also property 15 and predictor 6. Reference properties (16 on) must
// already hold the values of this sample.
PredictionResult PropertiesAndPrediction(int32_t* properties, size_t w, const int32_t* pos,
                                         intptr_t stride, size_t x, size_t y,
                                         const FlatMaTreeNode* tree, WeightedPredictorState* wp);

// The earlier channels that give channel c its reference properties: those
// with the same w, h and shifts, from c - 1 down, at most num_references / 4.
std::vector<size_t> FindReferenceChannels(const ModularImage& image, size_t c,
                                          size_t num_references);

// The num_references values of sample (x, y): four per reference channel
// (|v|, v, |v - g|, v - g with g that channel's clamped gradient); unused
// slots are 0.
void ReferencePropertiesAt(const ModularImage& image, const std::vector<size_t>& references,
                           size_t x, size_t y, size_t num_references, int32_t* out);

// The reference properties of every x of row y of channel c, w per row.
void PrecomputeReferenceProperties(const ModularImage& image, size_t c, size_t y,
                                   size_t num_references, int32_t* out);

}  // namespace vog

#endif  // DECODE_PREDICTORS_H_
