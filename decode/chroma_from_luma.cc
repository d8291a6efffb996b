// SPDX-License-Identifier: BSD-3-Clause
// Chroma-from-luma map creation and its DC part.
#include "decode/chroma_from_luma.h"

#include <math.h>

#include "core/fields.h"
#include "core/image_ops.h"

namespace vog {

// Creates the zeroed per-tile factor planes and reads the scalars of the DC prediction. The cached
// dc_factors derive from those scalars, so creation and ReadDc both end by recomputing them.
// ReadDc runs on an existing map and overwrites its defaults.
ValueOrStatus<ChromaFromLumaMap> CreateChromaFromLumaMap(const VogMemoryManager* manager,
                                                         uint64_t xsize, uint64_t ysize,
                                                         bool base_b_one) {
  ChromaFromLumaMap map;
  // Rounds up so a partial tile still gets an entry: 65 samples give (65 + 63) / 64 = 2 tiles.
  const uint64_t tiles_x = (xsize + kColourTileDim - 1) / kColourTileDim;
  const uint64_t tiles_y = (ysize + kColourTileDim - 1) / kColourTileDim;
  VOG_ASSIGN_OR_RETURN(map.ytox, CreateBytePlane(manager, tiles_x, tiles_y));
  VOG_ASSIGN_OR_RETURN(map.ytob, CreateBytePlane(manager, tiles_x, tiles_y));
  ZeroFillPlane(&map.ytox);
  ZeroFillPlane(&map.ytob);
  map.base_correlation_b = base_b_one ? 1.0f : 0.0f;
  map.RecomputeDcFactors();
  return map;
}

Status ChromaFromLumaMap::ReadDc(BitReader* reader) {
  // A set bit keeps the current scalars and factors, and nothing more is read.
  if (reader->ReadBits(1) != 0) return STATUS_OK;
  colour_factor = ReadU32(U32Distributions(Val(84), Val(256), BitsOffset(8, 2), BitsOffset(16, 258)),
                          reader);
  colour_scale = 1.0f / static_cast<float>(colour_factor);
  VOG_RETURN_IF_ERROR(ReadF16(reader, &base_correlation_x));
  // Written as a negated comparison so that a NaN fails too.
  if (!(fabsf(base_correlation_x) <= 4.0f)) {
    return VOG_FAILURE("base correlation X %g", base_correlation_x);
  }
  VOG_RETURN_IF_ERROR(ReadF16(reader, &base_correlation_b));
  if (!(fabsf(base_correlation_b) <= 4.0f)) {
    return VOG_FAILURE("base correlation B %g", base_correlation_b);
  }
  // Maps the stored 0..255 to -128..127, so 128 codes a zero factor step.
  ytox_dc = static_cast<int32_t>(reader->ReadBits(8)) - 128;
  ytob_dc = static_cast<int32_t>(reader->ReadBits(8)) - 128;
  RecomputeDcFactors();
  return STATUS_OK;
}

}  // namespace vog
