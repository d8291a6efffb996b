// SPDX-License-Identifier: BSD-3-Clause
// Random samples for predictor tests: 8-bit, 16-bit, or mostly the extremes
// of 32 bits, where the predictors' sums and products wrap.
#ifndef TESTING_RANDOM_PREDICTOR_SAMPLES_H_
#define TESTING_RANDOM_PREDICTOR_SAMPLES_H_

#include <stdint.h>

#include <limits>
#include <random>

namespace vog {
namespace testing {

// kind 0: [0, 255]; kind 1: [-32768, 32767]; otherwise INT32_MIN, INT32_MAX
// or any 32-bit value, a third each.
inline int32_t RandomPredictorSample(std::mt19937* rng, int kind) {
  switch (kind) {
    case 0: return static_cast<int32_t>((*rng)() % 256);
    case 1: return static_cast<int32_t>((*rng)() % 65536) - 32768;
    default: {
      const uint32_t r = (*rng)();
      if (r % 3 == 0) return std::numeric_limits<int32_t>::min();
      if (r % 3 == 1) return std::numeric_limits<int32_t>::max();
      return static_cast<int32_t>((*rng)());
    }
  }
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_RANDOM_PREDICTOR_SAMPLES_H_
