// Block contexts of VarDCT AC coding: per channel, order bucket, quantization
// class and DC class one context, from a coded or the built-in map.
#ifndef DECODE_BLOCK_CONTEXT_MAP_H_
#define DECODE_BLOCK_CONTEXT_MAP_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <vog/memory_manager.h>

#include "core/bit_reader.h"
#include "core/status.h"
#include "decode/transform_type.h"

namespace vog {

inline constexpr size_t kMaxBlockContexts = 16;
inline constexpr size_t kMaxBlockContextThresholds = 15;

struct BlockContextMap {
  // The built-in map: no thresholds, one DC class, 15 contexts.
  BlockContextMap();

  // Thresholds of channels X, Y, B.
  std::vector<int32_t> dc_thresholds[3];
  std::vector<uint32_t> quant_thresholds;
  // 39 x DC classes x (quant thresholds + 1) entries.
  std::vector<uint8_t> context_map;
  size_t num_contexts = 0;
  size_t num_dc_classes = 1;

  void SetDefault();
  // The context of a block of DC class `dc_class` and quantization value
  // `quant`, with transforms of `bucket`, in channel `channel` (X, Y, B).
  uint8_t Context(size_t dc_class, int32_t quant, size_t bucket, size_t channel) const {
    size_t quant_class = 0;
    for (uint32_t t : quant_thresholds) quant_class += quant > static_cast<int64_t>(t);
    // Y comes first in the map, then X, then B.
    const size_t slot = channel < 2 ? 1 - channel : 2;
    const size_t index =
        ((slot * kNumOrderBuckets + bucket) * (quant_thresholds.size() + 1) + quant_class) *
            num_dc_classes +
        dc_class;
    return context_map[index];
  }
};

// Reads the block context map of the DC-global section.
Status DecodeBlockContextMap(const VogMemoryManager* manager, BitReader* reader,
                             BlockContextMap* map);

}  // namespace vog

#endif  // DECODE_BLOCK_CONTEXT_MAP_H_
