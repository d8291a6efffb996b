// SPDX-License-Identifier: BSD-3-Clause
// What a run of interior samples of a row takes from the rows above for the
// weighted predictor with its default parameters, filled a whole run at a
// time by a SIMD kernel.
#ifndef DECODE_WEIGHTED_PREDICTOR_RUN_H_
#define DECODE_WEIGHTED_PREDICTOR_RUN_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

constexpr size_t kWeightedRunLength = 64;

// Entry i belongs to the i-th sample of the run, in eighths of a sample
// where noted (N, NE and NW are the neighbours in the row above, te* their
// true errors). One array per term so that the kernel fills whole vectors.
struct WeightedRunTerms {
  int64_t n[kWeightedRunLength];           // 8N
  int64_t ne_minus_n[kWeightedRunLength];  // 8NE - 8N
  int64_t true_n_ne[kWeightedRunLength];   // teN + teNE
  int64_t true_n_nw[kWeightedRunLength];   // teN + teNW
  // The fourth sub-prediction, 8N - ((7 teNW + 7 teN + 7 teNE) >> 5), which
  // with the default parameters does not depend on W.
  int64_t p3[kWeightedRunLength];
  int64_t lo[kWeightedRunLength];  // min(8N, 8NE)
  int64_t hi[kWeightedRunLength];  // max(8N, 8NE)
  int32_t true_n[kWeightedRunLength];
  int32_t true_n_xor_nw[kWeightedRunLength];
  // The first of teN, teNW, teNE with the largest magnitude, and that
  // magnitude (2^31 for INT32_MIN).
  int32_t largest[kWeightedRunLength];
  uint32_t largest_magnitude[kWeightedRunLength];
  // NW - N and N - NE modulo 2^32, for the decoding loops' tree properties.
  int32_t nw_minus_n[kWeightedRunLength];
  int32_t n_minus_ne[kWeightedRunLength];
};

// Fills entries [0, count) of *terms. `above` points at N of the first sample
// and `true_above` at its teN; both are read from index -1 to count.
// Requires 1 <= count <= kWeightedRunLength.
void FillWeightedRunTerms(const int32_t* above, const int32_t* true_above, size_t count,
                          WeightedRunTerms* terms);
void FillWeightedRunTermsScalar(const int32_t* above, const int32_t* true_above, size_t count,
                                WeightedRunTerms* terms);

}  // namespace vog

#endif  // DECODE_WEIGHTED_PREDICTOR_RUN_H_
