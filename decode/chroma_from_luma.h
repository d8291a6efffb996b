// SPDX-License-Identifier: BSD-3-Clause
// The chroma-from-luma map of a VarDCT frame: X and B predicted from Y with
// one integer factor pair per 64x64 tile for the AC and one pair for the DC.
#ifndef DECODE_CHROMA_FROM_LUMA_H_
#define DECODE_CHROMA_FROM_LUMA_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/memory_manager.h>

#include "core/bit_reader.h"
#include "core/image_plane.h"
#include "core/status.h"

namespace vog {

inline constexpr size_t kColourTileDim = 64;
inline constexpr uint32_t kDefaultColourFactor = 84;

struct ChromaFromLumaMap {
  // Signed-byte tiles, ceil(xsize / 64) x ceil(ysize / 64).
  ImagePlane ytox;
  ImagePlane ytob;
  // Entries 0 and 2: the X and B factors of the DC; 1 and 3 stay 0.
  float dc_factors[4] = {0, 0, 0, 0};
  uint32_t colour_factor = kDefaultColourFactor;
  float colour_scale = 1.0f / kDefaultColourFactor;
  float base_correlation_x = 0.0f;
  float base_correlation_b = 1.0f;
  int32_t ytox_dc = 0;
  int32_t ytob_dc = 0;

  // Factor of tile value v: base + v x colour scale.
  float XFactor(int32_t v) const {
    return __builtin_fmaf(static_cast<float>(v), colour_scale, base_correlation_x);
  }
  float BFactor(int32_t v) const {
    return __builtin_fmaf(static_cast<float>(v), colour_scale, base_correlation_b);
  }
  void RecomputeDcFactors() {
    dc_factors[0] = XFactor(ytox_dc);
    dc_factors[2] = BFactor(ytob_dc);
  }
  // Reads the DC part of the DC-global section.
  Status ReadDc(BitReader* reader);
  // The scalars and factors match those of JPEG reconstruction (no base
  // correlation, zero DC factors, the default colour factor).
  bool IsJpegCompatible() const {
    return base_correlation_x == 0.0f && base_correlation_b == 0.0f && ytox_dc == 0 &&
           ytob_dc == 0 && colour_factor == kDefaultColourFactor;
  }
};

// Tiles all 0, default scalars; base B is 1 with `base_b_one`, else 0.
ValueOrStatus<ChromaFromLumaMap> CreateChromaFromLumaMap(const VogMemoryManager* manager,
                                                         uint64_t xsize, uint64_t ysize,
                                                         bool base_b_one);

}  // namespace vog

#endif  // DECODE_CHROMA_FROM_LUMA_H_
