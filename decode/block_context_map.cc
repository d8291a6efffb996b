// SPDX-License-Identifier: BSD-3-Clause
// Reading the block context map.
#include "decode/block_context_map.h"

#include "core/fields.h"
#include "core/zigzag.h"
#include "decode/entropy_code.h"

namespace vog {

namespace {

// Fills a BlockContextMap from the built-in table or from the bitstream, as one leading bit
// chooses. A coded map gives its thresholds first, because their counts fix how many entries
// ReadContextMap must then fill. The table has one row per channel, Y first as Index expects, and
// X and B share contexts 7 to 14.
constexpr uint8_t kDefaultContextMap[3 * kNumOrderBuckets] = {
    0, 1, 2, 2, 3,  3,  4,  5,  6,  6,  6,  6,  6,   // Y
    7, 8, 9, 9, 10, 11, 12, 13, 14, 14, 14, 14, 14,  // X
    7, 8, 9, 9, 10, 11, 12, 13, 14, 14, 14, 14, 14,  // B
};

}  // namespace

BlockContextMap::BlockContextMap() { SetDefault(); }

void BlockContextMap::SetDefault() {
  for (auto& t : dc_thresholds) t.clear();
  quant_thresholds.clear();
  context_map.assign(kDefaultContextMap, kDefaultContextMap + 3 * kNumOrderBuckets);
  // One more than the largest entry of the table, 14.
  num_contexts = 15;
  num_dc_classes = 1;
}

Status DecodeBlockContextMap(const VogMemoryManager* manager, BitReader* reader,
                             BlockContextMap* map) {
  if (reader->ReadBits(1) != 0) {
    map->SetDefault();
    return STATUS_OK;
  }
  size_t dc_classes = 1;
  for (auto& thresholds : map->dc_thresholds) {
    const size_t count = reader->ReadBits(4);
    thresholds.resize(count);
    for (int32_t& t : thresholds) {
      const uint32_t u = ReadU32(U32Distributions(Bits(4), BitsOffset(8, 16), BitsOffset(16, 272),
                                                  BitsOffset(32, 65808)),
                                 reader);
      t = UnpackSigned(u);
    }
    // n thresholds split a channel into n + 1 ranges, so counts 1, 0 and 2 give 2 * 1 * 3 = 6
    // classes.
    dc_classes *= count + 1;
  }
  const size_t quant_count = reader->ReadBits(4);
  map->quant_thresholds.resize(quant_count);
  for (uint32_t& t : map->quant_thresholds) {
    // Coded less one: a coded 0 is threshold 1, which parts quant 1 from 2.
    t = ReadU32(U32Distributions(Bits(2), BitsOffset(3, 4), BitsOffset(5, 12), BitsOffset(8, 44)),
                reader) +
        1;
  }
  // Checked before the resize, which bounds the map to 39 * 64 = 2496 entries.
  if (dc_classes * (quant_count + 1) > 64) {
    return VOG_FAILURE("%zu block classes", dc_classes * (quant_count + 1));
  }
  map->num_dc_classes = dc_classes;
  map->context_map.resize(3 * kNumOrderBuckets * dc_classes * (quant_count + 1));
  size_t num_contexts = 0;
  VOG_RETURN_IF_ERROR(ReadContextMap(manager, &map->context_map, &num_contexts, reader));
  if (num_contexts > kMaxBlockContexts) return VOG_FAILURE("%zu block contexts", num_contexts);
  map->num_contexts = num_contexts;
  return STATUS_OK;
}

}  // namespace vog
