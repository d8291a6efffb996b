// SPDX-License-Identifier: BSD-3-Clause
// The precision of the processor's reciprocal estimate, which the decoder's
// dequantization takes for the bias adjustment of values of magnitude 2 or
// more: tests of decoded samples hold each SIMD target to its own.
#ifndef TESTING_RECIPROCAL_ESTIMATE_H_
#define TESTING_RECIPROCAL_ESTIMATE_H_

#include <stdint.h>

#include <hwy/targets.h>

namespace vog {
namespace testing {

// Largest relative error of the estimate on `target`: 8 bits on Arm (FRECPE,
// the same in NEON and SVE and defined bit for bit by the architecture),
// 1.5 x 2^-12 on x86 (RCPPS, whose bits differ between processor makers);
// the portable targets divide, with one rounding.
inline double ReciprocalEstimateError(int64_t target) {
  if (target & (HWY_NEON | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)) return 1.0 / 256;
  if (target & (HWY_SSSE3 | HWY_SSE4 | HWY_AVX2 | HWY_AVX3 | HWY_AVX3_DL)) return 1.5 / 4096;
  return 1.0 / 16777216;
}

// The same for the target that dispatch takes now: the best one compiled
// and supported (or allowed by SetSupportedTargetsForTest).
inline double DispatchedReciprocalEstimateError() {
  const int64_t targets = hwy::SupportedTargets() & HWY_TARGETS;
  return ReciprocalEstimateError(targets & -targets);
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_RECIPROCAL_ESTIMATE_H_
