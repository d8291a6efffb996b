// SPDX-License-Identifier: BSD-3-Clause
// Conversion of float sample rows into the caller's sample types, and the
// interleaving and byte swapping around it.
#ifndef RENDER_PIXEL_CONVERSION_H_
#define RENDER_PIXEL_CONVERSION_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/codestream_header.h>

namespace vog {

// Bytes of one sample of a public data type; 0 for a refused type.
size_t BytesPerSample(VogDataType type);

// The 8×8 ordered-dither offsets (B + 0.5) / 64 − 0.5, each row stored twice
// (16 floats) so that any 8 consecutive entries from column 0..7 are one load.
const float* DitherRow(size_t y);

// Converts `count` float samples of one channel into `count` samples of
// `type`, stored contiguously at `out` (no alignment asked):
// - FLOAT32: the float bits unchanged;
// - FLOAT16: IEEE binary16, round to nearest even, no clamping (65520 and up
//   become infinity, NaN becomes the quiet NaN 0x7E00 with the sign kept);
// - UINT8, UINT16: v = s × max_value, plus dither[(dither_phase + i) mod 8]
//   when `dither` (a DitherRow) is given, clamped to [0, max_value] and
//   rounded to nearest even; a NaN sample gives 0. UINT8 stores one byte.
// Reads exactly `count` inputs and writes exactly `count` outputs. Other
// types convert nothing.
void ConvertSamples(const float* in, size_t count, VogDataType type, float max_value,
                    const float* dither, size_t dither_phase, void* out);
// The plain-loop twin of ConvertSamples, the test oracle.
void ConvertSamplesScalar(const float* in, size_t count, VogDataType type, float max_value,
                          const float* dither, size_t dither_phase, void* out);

// Interleaves `num_channels` (1 to 4) contiguous sample arrays of `count`
// samples of `bytes` bytes each: all samples of a pixel together.
void InterleaveSamples(const uint8_t* const* channels, size_t num_channels, size_t count,
                       size_t bytes, uint8_t* out);
// The plain-loop twin of InterleaveSamples, the test oracle.
void InterleaveSamplesScalar(const uint8_t* const* channels, size_t num_channels, size_t count,
                             size_t bytes, uint8_t* out);

// ConvertSamples to UINT8 of each of `num_channels` (3 or 4) rows of `count`
// samples, then InterleaveSamples of the results, in one pass: writes
// exactly the bytes the two would, and nothing past count × num_channels.
void ConvertInterleaveBytes(const float* const* rows, size_t num_channels, size_t count,
                            float max_value, const float* dither, size_t dither_phase,
                            uint8_t* out);

// Reverses the bytes of each of `count` samples of `bytes` (2 or 4) bytes.
void SwapSampleBytes(uint8_t* data, size_t count, size_t bytes);

}  // namespace vog

#endif  // RENDER_PIXEL_CONVERSION_H_
