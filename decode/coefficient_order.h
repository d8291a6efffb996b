// SPDX-License-Identifier: BSD-3-Clause
// Coefficient orders of a VarDCT pass: the natural order of each bucket's
// transform, or that order permuted by a Lehmer-coded permutation.
#ifndef DECODE_COEFFICIENT_ORDER_H_
#define DECODE_COEFFICIENT_ORDER_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/memory_manager.h>

#include "core/bit_reader.h"
#include "core/status.h"

namespace vog {

// Bucket bit o of a transform-type mask's buckets.
uint32_t OrderBucketsOfTypes(uint32_t type_mask);

// Reads the orders of one pass into `orders` (kCoefficientOrderSize
// entries): every bucket in `used_orders` (16 bits) reads three
// permutations, applied to the natural order when the bucket is used by a
// type in `used_types`; other used buckets get the natural order.
Status DecodeCoefficientOrders(const VogMemoryManager* manager, uint32_t used_orders,
                               uint32_t used_types, uint32_t* orders, BitReader* reader);

}  // namespace vog

#endif  // DECODE_COEFFICIENT_ORDER_H_
