// SPDX-License-Identifier: BSD-3-Clause
// Integer sample rows to the caller's integer sample types: clamped,
// interleaved and stored in the caller's byte order in one pass.
#ifndef RENDER_INTEGER_PIXEL_CONVERSION_H_
#define RENDER_INTEGER_PIXEL_CONVERSION_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// Clamps sample i of each of `num_channels` (1 to 4) rows to [0, max_value]
// and stores the results interleaved, all samples of a pixel together, as
// unsigned samples of `bytes_per_sample` (1 or 2) bytes in the host's byte
// order, or with the two bytes swapped when `swap_bytes`. A null row stands
// for a row of max_value (an opaque alpha). Reads `count` samples of each
// row and writes exactly count × num_channels × bytes_per_sample bytes at
// `out`, which needs no alignment. max_value is at least 0 and below
// 2^(8 × bytes_per_sample).
void ClampInterleaveSamples(const int32_t* const* rows, size_t num_channels, size_t count,
                            int32_t max_value, size_t bytes_per_sample, bool swap_bytes,
                            uint8_t* out);
// The plain-loop twin of ClampInterleaveSamples, the test oracle.
void ClampInterleaveSamplesScalar(const int32_t* const* rows, size_t num_channels, size_t count,
                                  int32_t max_value, size_t bytes_per_sample, bool swap_bytes,
                                  uint8_t* out);

}  // namespace vog

#endif  // RENDER_INTEGER_PIXEL_CONVERSION_H_
