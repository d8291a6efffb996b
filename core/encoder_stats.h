// The encoder's statistics record: bits spent per bitstream layer and block
// counts per transform group.
#ifndef CORE_ENCODER_STATS_H_
#define CORE_ENCODER_STATS_H_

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
};

}  // namespace vog

#endif  // CORE_ENCODER_STATS_H_
