// SPDX-License-Identifier: BSD-3-Clause
// Float rows to modular integers.
#include "encode_entropy/sample_to_integer.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace vog {
namespace {

// Saturating float-to-int conversion: the plain cast is undefined outside
// the 32-bit range.
template <typename F>
int32_t SaturatingTrunc(F v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<F>(2147483647.0)) return INT32_MAX;
  if (v <= static_cast<F>(-2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

Status ConvertRowToInteger(const float* source, int32_t* destination, size_t count,
                           uint32_t bits, uint32_t exponent_bits, bool is_float, float factor) {
  if (bits > 32) return VOG_FAILURE("%u bits per sample", bits);
  if (!is_float) {
    if (bits < 23) {
      for (size_t i = 0; i < count; ++i) {
        const float v = source[i] * factor;
        destination[i] = SaturatingTrunc(source[i] >= 0 ? v + 0.5f : v - 0.5f);
      }
    } else {
      const double f = factor;
      for (size_t i = 0; i < count; ++i) {
        const double v = static_cast<double>(source[i]) * f;
        destination[i] = SaturatingTrunc(source[i] >= 0 ? v + 0.5 : v - 0.5);
      }
    }
    return STATUS_OK;
  }
  if (bits == 0) return VOG_FAILURE("float samples of 0 bits");
  if (bits == 32) {
    if (exponent_bits != 8) return VOG_FAILURE("32-bit floats with %u exponent bits", exponent_bits);
    memcpy(destination, source, count * sizeof(float));
    return STATUS_OK;
  }
  if (exponent_bits == 0 || exponent_bits + 1 >= bits || exponent_bits > 8) {
    return VOG_FAILURE("%u-bit floats with %u exponent bits", bits, exponent_bits);
  }
  const uint32_t mantissa_bits = bits - exponent_bits - 1;
  if (mantissa_bits > 23) return VOG_FAILURE("%u mantissa bits", mantissa_bits);
  const int32_t bias_offset = (int32_t{1} << (exponent_bits - 1)) - 128;
  const int32_t max_exponent = (int32_t{1} << exponent_bits) - 1;
  for (size_t i = 0; i < count; ++i) {
    uint32_t f;
    memcpy(&f, &source[i], 4);
    const uint32_t sign = f >> 31;
    const uint32_t abs_bits = f & 0x7FFFFFFFu;
    if (abs_bits == 0) {
      destination[i] = static_cast<int32_t>(sign << (bits - 1));
      continue;
    }
    const int32_t exponent = static_cast<int32_t>(abs_bits >> 23);
    if (exponent == 255) return VOG_FAILURE("infinite or NaN float sample");
    uint32_t mantissa = abs_bits & 0x7FFFFF;
    // Re-biased exponent. At 0 and below the value is subnormal in the
    // target format: the mantissa with its implicit bit shifts right by
    // 1 - E, so the smallest normal value of the format still round-trips.
    int32_t e = exponent + bias_offset;
    if (exponent == 0) {
      // A single-precision subnormal stays one only with 8 exponent bits;
      // every narrower exponent makes it far too small.
      if (exponent_bits != 8) return VOG_FAILURE("float sample too small");
      e = 0;
    } else if (e <= 0) {
      if (e < -static_cast<int32_t>(mantissa_bits)) return VOG_FAILURE("float sample too small");
      const uint32_t shift = static_cast<uint32_t>(1 - e);
      const uint32_t full = mantissa | (1u << 23);
      if ((full & ((1u << shift) - 1)) != 0) return VOG_FAILURE("float sample loses bits");
      mantissa = full >> shift;
      e = 0;
    }
    if (e > max_exponent) return VOG_FAILURE("float sample too large");
    if ((mantissa & ((1u << (23 - mantissa_bits)) - 1)) != 0) {
      return VOG_FAILURE("float sample loses mantissa bits");
    }
    const uint32_t out = (sign << (bits - 1)) | (static_cast<uint32_t>(e) << mantissa_bits) |
                         (mantissa >> (23 - mantissa_bits));
    destination[i] = static_cast<int32_t>(out);
  }
  return STATUS_OK;
}

void RoundRowToFloatFormat(float* row, size_t count, uint32_t bits, uint32_t exponent_bits) {
  if (bits >= 32 || exponent_bits == 0 || exponent_bits > 8 || exponent_bits + 1 >= bits) return;
  const int mantissa_bits = static_cast<int>(bits - exponent_bits - 1);
  if (mantissa_bits > 23) return;
  const int bias = (1 << (exponent_bits - 1)) - 1;
  // Exponents of the format's normal values; single precision caps the top
  // one for 8 exponent bits.
  const int min_exponent = 1 - bias;
  const int max_exponent = std::min((1 << exponent_bits) - 1 - bias, 127);
  const double largest = ldexp(2.0 - ldexp(1.0, -mantissa_bits), max_exponent);
  for (size_t i = 0; i < count; ++i) {
    const double v = row[i];
    if (v == 0.0 || !isfinite(v)) continue;
    int exponent;
    frexp(v, &exponent);
    // The spacing of the format's values around v: subnormal values below
    // the smallest normal exponent share its spacing. Every step is exact in
    // double precision.
    const int scale = std::max(exponent - 1, min_exponent) - mantissa_bits;
    double rounded = ldexp(nearbyint(ldexp(v, -scale)), scale);
    if (fabs(rounded) > largest) rounded = copysign(largest, v);
    row[i] = static_cast<float>(rounded);
  }
}

void RoundPlaneToSampleFormat(const BitDepth& depth, ImagePlane* plane) {
  if (!depth.floating_point_sample) return;
  for (size_t y = 0; y < plane->ysize(); ++y) {
    RoundRowToFloatFormat(plane->Row<float>(y), plane->xsize(), depth.bits_per_sample,
                          depth.exponent_bits_per_sample);
  }
}

uint32_t FloatPatternStep(double step, uint32_t bits, uint32_t exponent_bits) {
  if (!(step >= 2.0) || bits > 32 || exponent_bits + 1 >= bits) return 1;
  const uint32_t mantissa_bits = std::min<uint32_t>(bits - exponent_bits - 1, 23);
  uint32_t q = 1;
  while (q < (1u << mantissa_bits) && 2.0 * q <= step) q *= 2;
  return q;
}

void RoundFloatPatterns(int32_t* row, size_t count, uint32_t step, uint32_t bits,
                        uint32_t exponent_bits) {
  if (step < 2 || bits > 32 || exponent_bits == 0 || exponent_bits > 8 ||
      exponent_bits + 1 >= bits || (step & (step - 1)) != 0) {
    return;
  }
  const uint32_t sign_bit = 1u << (bits - 1);
  // The top: with 8 exponent bits the all-ones exponent is single
  // precision's infinity; narrower exponents hold finite values there, and
  // the top is the sign bit.
  const uint32_t top = exponent_bits == 8 ? 0xFFu << (bits - 9) : sign_bit;
  if (top <= step) return;
  const uint32_t largest = top - step;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t pattern = static_cast<uint32_t>(row[i]);
    const uint32_t magnitude = pattern & (sign_bit - 1);
    // At most 2^31 + step / 2: no wrap-around in 64 bits.
    const uint64_t rounded = (uint64_t{magnitude} + step / 2) / step * step;
    const uint32_t kept = static_cast<uint32_t>(std::min<uint64_t>(rounded, largest));
    row[i] = static_cast<int32_t>((pattern & sign_bit) | kept);
  }
}

}  // namespace vog
