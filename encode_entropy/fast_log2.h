// SPDX-License-Identifier: BSD-3-Clause
// Rational-polynomial approximations of log2 and 2^x used by the encoder's
// bit-cost estimates (histogram costs, clustering, LZ77 decisions) and its
// quantization estimates.
#ifndef ENCODE_ENTROPY_FAST_LOG2_H_
#define ENCODE_ENTROPY_FAST_LOG2_H_

#include <math.h>
#include <stdint.h>
#include <string.h>

namespace vog {

// The decoder's dequantization tables define functions of the same names
// with fused multiply-adds (decode/dequant_tables.h). These get a name of
// their own, so that a build without inlining never links one in place of
// the other; a file that includes both headers names these as
// encoder_fast_math::FastLog2 and encoder_fast_math::FastPow2.
inline namespace encoder_fast_math {

// log2(x) for x > 0 with an absolute error below 1e-4; splits x into an
// exponent and a mantissa in [2/3, 4/3) and fits the logarithm of the latter.
inline float FastLog2(float x) {
  int32_t bits;
  memcpy(&bits, &x, 4);
  const int32_t exponent = (bits - 0x3f2aaaab) >> 23;
  const int32_t mantissa_bits = bits - static_cast<int32_t>(static_cast<uint32_t>(exponent) << 23);
  float mantissa;
  memcpy(&mantissa, &mantissa_bits, 4);
  const float t = mantissa - 1.0f;
  return (t * (0.74245876f * t + 1.4287161f) - 1.8503833e-6f) /
             (t * (0.17409343f * t + 1.0096718f) + 0.99032813f) +
         static_cast<float>(exponent);
}

// 2^x with a relative error below 1e-5: 2^floor(x) from the exponent bits
// times a rational fit of 2^r on r in [0, 1). Separate multiplies and adds
// (never fused). NaN gives NaN; below -127 the result is 0 and from 128 on
// +infinity, so the exponent never leaves the float's bit field.
inline float FastPow2(float x) {
  if (x != x) return x;
  if (x < -127.0f) x = -127.0f;
  if (x > 128.0f) x = 128.0f;
  const float floor_x = floorf(x);
  const float r = x - floor_x;
  float num = ((r + 10.174907f) * r + 48.868778f) * r + 98.55066f;
  // Biased exponent 0 (x in [-127, -126)) is the bit pattern of +0, and 255
  // (x = 128) that of +infinity.
  const uint32_t exponent_bits = static_cast<uint32_t>(static_cast<int32_t>(floor_x) + 127) << 23;
  float power;
  memcpy(&power, &exponent_bits, 4);
  num *= power;
  const float den = ((0.21024296f * r - 0.022232886f) * r - 19.4415f) * r + 98.550667f;
  return num / den;
}

}  // namespace encoder_fast_math
}  // namespace vog

#endif  // ENCODE_ENTROPY_FAST_LOG2_H_
