// SPDX-License-Identifier: BSD-3-Clause
// The encoder's own 4× and 8× upsampling kernels.
//
// The kernel is Catmull-Rom (the cubic convolution kernel with a = −1/2),
// taken separably along rows and columns. Reasons: it is a partition of
// unity (the four taps of every phase sum to 1, so a flat image stays flat),
// it reproduces linear ramps exactly (box averages of a smooth picture
// interpolate back without a staircase), it is C1-smooth, and its support of
// four input samples fits the decoder's 5×5 window at every phase. Its small
// negative lobes sharpen a little; the decoder clamps every output sample to
// the range of its 5×5 neighbourhood, so they cannot overshoot.
#include "encode_lossy/upsampling_weights.h"

#include <math.h>

#include <vector>

namespace vog {

namespace {

double CatmullRom(double x) {
  x = fabs(x);
  if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
  if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
  return 0.0;
}

}  // namespace

float RoundToHalfFloat(float value) {
  if (value == 0.0f || !isfinite(value)) return value;
  int exponent;
  frexpf(value, &exponent);  // |value| = m · 2^exponent, m in [0.5, 1)
  // Half floats keep 11 significant bits down to 2^−14, then steps of 2^−24.
  const int quantum_exponent = exponent >= -13 ? exponent - 11 : -24;
  return ldexpf(nearbyintf(ldexpf(value, -quantum_exponent)), quantum_exponent);
}

Status SmoothUpsamplingWeights(uint32_t factor, float* weights, size_t count) {
  if ((factor != 4 || count != kUpsampling4Weights) &&
      (factor != 8 || count != kUpsampling8Weights)) {
    return VOG_FAILURE("no smooth kernel for factor %u with %zu weights", factor, count);
  }
  const size_t half = factor / 2;
  const size_t n = 5 * half;
  // taps[a][k]: weight of the input row at offset k − 2 for output row a of
  // the upper half, which lies (a + 0.5) / factor − 0.5 input pixels from
  // the centre of the input pixel holding it.
  std::vector<double> taps(half * 5);
  for (size_t a = 0; a < half; ++a) {
    const double offset = (a + 0.5) / factor - 0.5;
    double sum = 0.0;
    for (size_t k = 0; k < 5; ++k) {
      taps[a * 5 + k] = CatmullRom(static_cast<double>(k) - 2.0 - offset);
      sum += taps[a * 5 + k];
    }
    for (size_t k = 0; k < 5; ++k) taps[a * 5 + k] /= sum;
  }
  // The symmetric n × n matrix of the header: block (a, b) is phase (a, b).
  std::vector<float> matrix(n * n);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      matrix[i * n + j] = RoundToHalfFloat(static_cast<float>(taps[i] * taps[j]));
    }
  }
  // Rounding moved each block's sum off 1: the centre tap takes the rest.
  // Block (b, a) is the transpose of block (a, b), with the same sum and the
  // same centre entry.
  for (size_t a = 0; a < half; ++a) {
    for (size_t b = a; b < half; ++b) {
      double sum = 0.0;
      for (size_t k = 0; k < 5; ++k) {
        for (size_t l = 0; l < 5; ++l) sum += matrix[(5 * a + k) * n + 5 * b + l];
      }
      const size_t i = 5 * a + 2, j = 5 * b + 2;
      const float centre =
          RoundToHalfFloat(static_cast<float>(matrix[i * n + j] + (1.0 - sum)));
      matrix[i * n + j] = centre;
      matrix[j * n + i] = centre;
    }
  }
  size_t out = 0;
  for (size_t lo = 0; lo < n; ++lo) {
    for (size_t hi = lo; hi < n; ++hi) weights[out++] = matrix[lo * n + hi];
  }
  return STATUS_OK;
}

Status RequireUpsamplingWeights(uint32_t factor, CustomTransformData* data) {
  if (factor == 1 || factor == 2) return STATUS_OK;
  if (factor != 4 && factor != 8) return VOG_FAILURE("upsampling factor %u", factor);
  const uint32_t bit = factor / 2;
  if ((data->custom_weights_mask & bit) != 0) return STATUS_OK;
  if (factor == 4) {
    VOG_RETURN_IF_ERROR(SmoothUpsamplingWeights(4, data->upsampling4_weights, kUpsampling4Weights));
  } else {
    VOG_RETURN_IF_ERROR(SmoothUpsamplingWeights(8, data->upsampling8_weights, kUpsampling8Weights));
  }
  data->custom_weights_mask |= bit;
  return STATUS_OK;
}

bool HasUpsamplingWeights(const CustomTransformData& data, uint32_t factor) {
  const float* weights;
  size_t count;
  return factor == 1 || data.UpsamplingWeights(factor, &weights, &count).ok();
}

}  // namespace vog
