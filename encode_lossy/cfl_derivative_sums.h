// SPDX-License-Identifier: BSD-3-Clause
// The sums behind one damped Newton step of the robust chroma-from-luma
// factor search: one kernel per SIMD target, with a plain-loop twin that
// gives the same bits.
#ifndef ENCODE_LOSSY_CFL_DERIVATIVE_SUMS_H_
#define ENCODE_LOSSY_CFL_DERIVATIVE_SUMS_H_

#include <stddef.h>

namespace vog {

// With a_i = m_i / 84 (m_i × 0.011904762) and b_i = base × m_i − s_i, over
// the pairs i < n whose residual a_i·x + b_i is not 100 or more in
// magnitude (NaN residuals count), and for t = x, x + 100 and x − 100:
//   sums[k] = Σ (2/3) · a_i · (|a_i·t + b_i| + 1) · sign(a_i·t + b_i),
// sign being −1 for negative values and +1 otherwise. Pair i adds into lane
// i mod 4 of a four-lane sum, whose lanes are added (l0 + l1) + (l2 + l3)
// at the end; every target follows that order, so all give the same bits.
void CflDerivativeSums(const float* m, const float* s, size_t n, float base, float x,
                       float sums[3]);
void CflDerivativeSumsScalar(const float* m, const float* s, size_t n, float base, float x,
                             float sums[3]);

}  // namespace vog

#endif  // ENCODE_LOSSY_CFL_DERIVATIVE_SUMS_H_
