// SPDX-License-Identifier: BSD-3-Clause
// The encoder's coefficient orders: which order buckets a frame uses and
// customises, orders derived from zero counts of the quantized
// coefficients, and their Lehmer-coded writing.
#ifndef ENCODE_ENTROPY_COEFFICIENT_ORDER_WRITER_H_
#define ENCODE_ENTROPY_COEFFICIENT_ORDER_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/ac_coefficient_image.h"
#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/rect.h"
#include "core/status.h"
#include "decode/transform_type.h"

namespace vog {

struct UsedOrderBuckets {
  uint32_t used = 0;
  // Buckets worth a custom order.
  uint32_t custom = 0;
};

UsedOrderBuckets FindUsedOrderKinds(int speed_tier, const TransformTypeImage& types,
                                    const Rect& rect);

// The zero counts that custom orders are derived from, gathered one group
// at a time. Groups must come in the frame's group order: at the faster
// speeds a fixed random sequence picks the blocks counted, one draw per
// block in that order.
class CoefficientZeroCounts {
 public:
  // Counts nothing when `custom` (the buckets worth a custom order) is 0.
  CoefficientZeroCounts(int speed_tier, uint32_t custom);

  // Adds the group whose blocks are `rect` of `types`: rows[c] holds the
  // coefficients of channel c in block order (32-bit when `wide`, else
  // 16-bit).
  void AddGroup(const TransformTypeImage& types, const Rect& rect, const void* const rows[3],
                bool wide);

  // The same counting split for groups counted on several threads: one
  // draw per first block in the frame's order says whether that block is
  // counted (always true when not sampling), and AddCounts takes the zero
  // counts of counted blocks of one type, summed in any order, with whether
  // there were any.
  bool DrawBlock();
  void AddCounts(uint8_t type, size_t c, const int32_t* counts, bool any_counted);

  bool counting() const { return !zeros_.empty(); }
  const int32_t* zeros() const { return zeros_.data(); }

 private:
  std::vector<int32_t> zeros_;
  bool sampling_ = false;
  // xorshift128+ over a fixed seed.
  uint64_t s0_ = 0x94D049BB133111EBull;
  uint64_t s1_ = 0xBF58476D1CE4E5B9ull;
};

// Derives the orders of the buckets in `current` that are neither in
// `previous` nor in `*all_used` into `orders` (kCoefficientOrderSize
// entries): natural orders, or for buckets in `*custom` the positions
// sorted by how often `counts` found them zero. Buckets whose derived orders
// are the natural ones leave `*custom`; `*all_used` gains `*custom`.
// `counts` was made with the same `*custom`.
Status CoefficientOrdersFromZeroCounts(const CoefficientZeroCounts& counts, uint32_t* all_used,
                                       uint32_t previous, uint32_t current, uint32_t* custom,
                                       uint32_t* orders);

// Both steps over coefficients held one row per group (32-bit or 16-bit),
// in block order within groups of `group_dim_blocks` square.
Status DeriveCoefficientOrders(int speed_tier, const AcCoefficientImage& coefficients,
                               const TransformTypeImage& types, size_t group_dim_blocks,
                               uint32_t* all_used, uint32_t previous, uint32_t current,
                               uint32_t* custom, uint32_t* orders);

// Writes the permutations of the buckets in `custom` with their own
// 8-context entropy code; nothing for custom 0.
Status WriteCoefficientOrders(uint32_t custom, const uint32_t* orders, BitWriter* writer,
                              size_t layer, EncoderStats* stats);

}  // namespace vog

#endif  // ENCODE_ENTROPY_COEFFICIENT_ORDER_WRITER_H_
