// SPDX-License-Identifier: BSD-3-Clause
// Conversion of float sample rows to the integers of modular coding: scaled
// and rounded for integer samples, re-encoded bit for bit for float samples.
#ifndef ENCODE_ENTROPY_SAMPLE_TO_INTEGER_H_
#define ENCODE_ENTROPY_SAMPLE_TO_INTEGER_H_

#include <stddef.h>
#include <stdint.h>

#include "core/image_headers.h"
#include "core/image_plane.h"
#include "core/status.h"

namespace vog {

// Converts `count` samples of one row.
// - Integer samples: trunc(s * factor + 0.5) for s >= 0, trunc(s * factor -
//   0.5) below (single precision below 23 bits, double above), saturated to
//   the 32-bit range (NaN gives 0).
// - Float samples (`is_float`): the single-precision value re-encoded exactly
//   as a float of `bits` bits with `exponent_bits` exponent bits; 32 bits
//   with 8 exponent bits copy the bit pattern. A value that does not fit
//   (infinity, NaN, out of range, mantissa bits lost) fails.
Status ConvertRowToInteger(const float* source, int32_t* destination, size_t count,
                           uint32_t bits, uint32_t exponent_bits, bool is_float, float factor);

// Rounds `count` samples in place to the nearest value (ties to even) that
// a float of `bits` bits with `exponent_bits` exponent bits holds, so that
// ConvertRowToInteger takes them: for float samples that a lossy step (a
// downsampling) has moved off the values of their format. Values beyond
// the format's largest become the largest (an all-ones exponent is a finite
// value in these formats, as the decoder reads it); zeros, infinities and
// NaN stay as they are. 32-bit floats, and formats ConvertRowToInteger
// refuses, are left unchanged.
void RoundRowToFloatFormat(float* row, size_t count, uint32_t bits, uint32_t exponent_bits);

// The same for every row of `plane`, for samples of `depth`; planes of
// integer samples are left unchanged.
void RoundPlaneToSampleFormat(const BitDepth& depth, ImagePlane* plane);

// Lossy coding of float samples, which modular coding holds as the bit
// patterns of their format (sign, exponent, mantissa): a step of the
// patterns that is a power of two no larger than the mantissa field rounds
// the mantissa to fewer bits, as float rounding does (a carry moves into the
// exponent), and keeps the sign. FloatPatternStep gives that step for a
// wanted step `step` (in units of the mantissa's last bit): the largest
// power of two at or below it, at most 2^mantissa bits (one step per binade),
// 1 below 2. RoundFloatPatterns rounds the `count` patterns of `row` (of a
// format of `bits` bits with `exponent_bits` exponent bits, as
// ConvertRowToInteger writes them) to multiples of `step`, halves away from
// zero; magnitudes stay below the format's top (with 8 exponent bits below
// infinity, which with NaN becomes the largest multiple below it).
uint32_t FloatPatternStep(double step, uint32_t bits, uint32_t exponent_bits);
void RoundFloatPatterns(int32_t* row, size_t count, uint32_t step, uint32_t bits,
                        uint32_t exponent_bits);

}  // namespace vog

#endif  // ENCODE_ENTROPY_SAMPLE_TO_INTEGER_H_
