// SPDX-License-Identifier: BSD-3-Clause
// The encoder's statistics record: bits spent per bitstream layer and block
// counts per transform group.
#ifndef CORE_ENCODER_STATISTICS_H_
#define CORE_ENCODER_STATISTICS_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// Bits spent in one bitstream layer.
struct LayerStats {
  uint64_t clustered_histograms = 0;
  uint64_t extra_bits = 0;
  uint64_t histogram_bits = 0;
  uint64_t total_bits = 0;
  double clustered_entropy = 0.0;
};

// Number of layer records; writers index them with an 8-bit layer number.
inline constexpr size_t kNumStatsLayers = 15;
// Block counters by transform group (small, 4×8/8×4, AFV, 8×8, 8×16/16×8,
// 8×32/32×8, 16×16, 16×32/32×16, 32×32, 32×64/64×32, 64×64).
inline constexpr size_t kNumBlockCounters = 11;

struct EncoderStats {
  LayerStats layers[kNumStatsLayers];
  uint64_t unnamed_counter = 0;
  uint64_t block_counts[kNumBlockCounters] = {};
  int32_t num_iterations = 0;

  // Adds every counter of `other` to this record, the entropies too. `other`
  // may be this record, which doubles every counter.
  void Merge(const EncoderStats& other) {
    for (size_t i = 0; i < kNumStatsLayers; ++i) {
      layers[i].clustered_histograms += other.layers[i].clustered_histograms;
      layers[i].extra_bits += other.layers[i].extra_bits;
      layers[i].histogram_bits += other.layers[i].histogram_bits;
      layers[i].total_bits += other.layers[i].total_bits;
      layers[i].clustered_entropy += other.layers[i].clustered_entropy;
    }
    unnamed_counter += other.unnamed_counter;
    for (size_t i = 0; i < kNumBlockCounters; ++i) block_counts[i] += other.block_counts[i];
    // Wraps like the unsigned counters instead of overflowing.
    num_iterations = static_cast<int32_t>(static_cast<uint32_t>(num_iterations) +
                                          static_cast<uint32_t>(other.num_iterations));
  }

  // The value behind a statistics key: 0 to 14 the total bits of that layer,
  // 15 to 24 block counts by transform group, 25 the iteration counter
  // (widened as a signed value). Other keys give 0. The 8×16 and 8×32
  // counters and the unnamed counter have no key; keys 22 and 23 both give
  // the 32×64 counter.
  uint64_t ValueForKey(int64_t key) const {
    // Counter index of keys 15 to 24.
    static constexpr size_t kBlockCounterOfKey[10] = {0, 1, 2, 3, 6, 7, 8, 9, 9, 10};
    if (key < 0) return 0;
    if (key < static_cast<int64_t>(kNumStatsLayers)) return layers[key].total_bits;
    if (key < 25) return block_counts[kBlockCounterOfKey[key - 15]];
    if (key == 25) return static_cast<uint64_t>(static_cast<int64_t>(num_iterations));
    return 0;
  }
};

}  // namespace vog

#endif  // CORE_ENCODER_STATISTICS_H_
