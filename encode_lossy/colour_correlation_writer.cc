// SPDX-License-Identifier: BSD-3-Clause
// The DC part of the chroma-from-luma map in the DC-global section.
#include "encode_lossy/colour_correlation_writer.h"

#include "core/fields.h"

namespace vog {

Status WriteColourCorrelationHeader(const ChromaFromLumaMap& map, BitWriter* writer, size_t layer,
                                    EncoderStats* stats) {
  const bool all_default = map.ytox_dc == 0 && map.ytob_dc == 0 &&
                           map.colour_factor == kDefaultColourFactor &&
                           map.base_correlation_x == 0.0f && map.base_correlation_b == 1.0f;
  // Checked before anything is written: the 8-bit fields take no other
  // values.
  if (map.ytox_dc < -128 || map.ytox_dc > 127 || map.ytob_dc < -128 || map.ytob_dc > 127) {
    return VOG_FAILURE("DC factors %d and %d", map.ytox_dc, map.ytob_dc);
  }
  return writer->WriteBounded(61, layer, stats, [&]() -> Status {
    if (all_default) {
      writer->Write(1, 1);
      return STATUS_OK;
    }
    writer->Write(1, 0);
    // The 16-bit form of the factor makes 67 bits, over the bound: the
    // allotment refuses it.
    VOG_RETURN_IF_ERROR(WriteU32(
        U32Distributions(Val(84), Val(256), BitsOffset(8, 2), BitsOffset(16, 258)),
        map.colour_factor, writer));
    VOG_RETURN_IF_ERROR(WriteF16(map.base_correlation_x, writer));
    VOG_RETURN_IF_ERROR(WriteF16(map.base_correlation_b, writer));
    writer->Write(8, static_cast<uint64_t>(map.ytox_dc + 128));
    writer->Write(8, static_cast<uint64_t>(map.ytob_dc + 128));
    return STATUS_OK;
  });
}

}  // namespace vog
