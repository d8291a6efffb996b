// SPDX-License-Identifier: BSD-3-Clause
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
  // How many quantization thresholds `quant` is above.
  size_t QuantClass(int32_t quant) const {
    size_t quant_class = 0;
    for (uint32_t t : quant_thresholds) quant_class += quant > static_cast<int64_t>(t);
    return quant_class;
  }
  // Where the context of DC class `dc_class` and quantization class
  // `quant_class`, with transforms of `bucket`, in channel `channel` (X, Y,
  // B) is in context_map.
  size_t Index(size_t dc_class, size_t quant_class, size_t bucket, size_t channel) const {
    // Y comes first in the map, then X, then B.
    const size_t slot = channel < 2 ? 1 - channel : 2;
    return ((slot * kNumOrderBuckets + bucket) * (quant_thresholds.size() + 1) + quant_class) *
               num_dc_classes +
           dc_class;
  }
  // The context of a block of DC class `dc_class` and quantization value
  // `quant`, with transforms of `bucket`, in channel `channel` (X, Y, B).
  uint8_t Context(size_t dc_class, int32_t quant, size_t bucket, size_t channel) const {
    return context_map[Index(dc_class, QuantClass(quant), bucket, channel)];
  }
};

// BlockContextMap::Context for a reader that asks it for every block: two
// table lookups instead of the walk over the thresholds. The map must
// outlive the lookup and stay unchanged.
class BlockContextLookup {
 public:
  void Init(const BlockContextMap& map) {
    map_ = &map;
    for (size_t c = 0; c < 3; ++c) {
      for (size_t bucket = 0; bucket < kNumOrderBuckets; ++bucket) {
        start_[c][bucket] = static_cast<uint32_t>(map.Index(0, 0, bucket, c));
      }
    }
    // A quantization class moves the index by the DC classes it spans.
    for (int32_t q = 0; q <= kMaxTabledQuant; ++q) {
      quant_offset_[q] = static_cast<uint32_t>(map.QuantClass(q) * map.num_dc_classes);
    }
  }
  uint8_t Context(size_t dc_class, int32_t quant, size_t bucket, size_t channel) const {
    // Quantization values of the AC metadata are 1 to 256; others (not
    // seen in valid frames) take the walk.
    if (quant < 0 || quant > kMaxTabledQuant) {
      return map_->Context(dc_class, quant, bucket, channel);
    }
    return map_->context_map[start_[channel][bucket] + quant_offset_[quant] + dc_class];
  }

 private:
  static constexpr int32_t kMaxTabledQuant = 256;
  const BlockContextMap* map_ = nullptr;
  uint32_t start_[3][kNumOrderBuckets] = {};
  uint32_t quant_offset_[kMaxTabledQuant + 1] = {};
};

// Reads the block context map of the DC-global section.
Status DecodeBlockContextMap(const VogMemoryManager* manager, BitReader* reader,
                             BlockContextMap* map);

}  // namespace vog

#endif  // DECODE_BLOCK_CONTEXT_MAP_H_
