// SPDX-License-Identifier: BSD-3-Clause
// Integer samples to floats times a factor, the conversion every integer
// modular channel takes into the render pipeline.
#ifndef DECODE_SCALE_SAMPLES_H_
#define DECODE_SCALE_SAMPLES_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// out[i] = float(in[i]) × factor in single precision, for `count` samples
// (exact for integers of up to 24 bits and factors 1 / (2^bits − 1)).
void ScaleSamples(const int32_t* in, float* out, size_t count, float factor);
// The plain-loop twin of ScaleSamples, the test oracle.
void ScaleSamplesScalar(const int32_t* in, float* out, size_t count, float factor);

}  // namespace vog

#endif  // DECODE_SCALE_SAMPLES_H_
