// The encoder's coefficient orders: which order buckets a frame uses and
// customises, orders derived from zero counts of the quantized
// coefficients, and their Lehmer-coded writing.
#ifndef ENCODE_ENTROPY_COEFFICIENT_ORDER_WRITER_H_
#define ENCODE_ENTROPY_COEFFICIENT_ORDER_WRITER_H_

#include <stddef.h>
#include <stdint.h>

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

// Derives the orders of the buckets in `current` that are neither in
// `previous` nor in `*all_used` into `orders` (kCoefficientOrderSize
// entries): natural orders, or for buckets in `*custom` the positions
// sorted by how often they are zero. Buckets whose derived orders are the
// natural ones leave `*custom`; `*all_used` gains `*custom`. Coefficients
// are one row per group (32-bit or 16-bit), in block order within groups
// of `group_dim_blocks` square.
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
