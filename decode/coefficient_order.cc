// SPDX-License-Identifier: BSD-3-Clause
// Reading the coefficient orders of a pass.
#include "decode/coefficient_order.h"

#include <vector>

#include "decode/entropy_code.h"
#include "decode/permutation.h"
#include "decode/symbol_reader.h"
#include "decode/transform_type.h"

namespace vog {

uint32_t OrderBucketsOfTypes(uint32_t type_mask) {
  uint32_t buckets = 0;
  for (size_t t = 0; t < kNumTransformTypes; ++t) {
    if ((type_mask >> t) & 1) buckets |= 1u << kOrderBucket[t];
  }
  return buckets;
}

namespace {

// The most integers the coded orders of `used_orders` read: per bucket and
// channel an end, then at most one entry per coefficient.
uint64_t MaxOrderReads(uint32_t used_orders) {
  uint64_t reads = 0;
  uint32_t handled = 0;
  for (uint8_t type = 0; type < kNumTransformTypes; ++type) {
    const size_t bucket = kOrderBucket[type];
    if ((handled >> bucket) & 1) continue;
    handled |= 1u << bucket;
    if ((used_orders >> bucket) & 1) reads += 3 * (64 * uint64_t{CoveredBlocks(type)} + 1);
  }
  return reads;
}

}  // namespace

Status DecodeCoefficientOrders(const VogMemoryManager* manager, uint32_t used_orders,
                               uint32_t used_types, uint32_t* orders, BitReader* reader) {
  EntropyCodeSet code;
  ContextMap context_map;
  SymbolReader symbols;
  if (used_orders != 0) {
    VOG_RETURN_IF_ERROR(ReadEntropyCodeSet(manager, reader, 8, &code, &context_map));
    // The LZ77 window need hold no more than the orders read (a frame of
    // DCT8 blocks alone reads 195 integers at most).
    VOG_ASSIGN_OR_RETURN(symbols,
                         SymbolReader::Create(code, reader, 0, MaxOrderReads(used_orders)));
  }
  const uint32_t used_buckets = OrderBucketsOfTypes(used_types);
  uint32_t handled = 0;
  std::vector<uint32_t> natural;
  std::vector<uint32_t> permutation;
  for (uint8_t type = 0; type < kNumTransformTypes; ++type) {
    const size_t bucket = kOrderBucket[type];
    if ((handled >> bucket) & 1) continue;
    handled |= 1u << bucket;
    const bool used = (used_buckets >> bucket) & 1;
    const bool coded = (used_orders >> bucket) & 1;
    if (!used && !coded) continue;
    const size_t llf = CoveredBlocks(type);
    const size_t size = 64 * llf;
    natural.resize(size);
    NaturalCoefficientOrder(type, natural.data());
    for (size_t c = 0; c < 3; ++c) {
      uint32_t* order = orders + CoefficientOrderOffset(bucket, c);
      if (coded) {
        permutation.resize(size);
        VOG_RETURN_IF_ERROR(DecodePermutation(llf, size, used ? permutation.data() : nullptr,
                                              reader, &symbols, context_map));
        if (used) {
          for (size_t k = 0; k < size; ++k) order[k] = natural[permutation[k]];
        }
      } else {
        for (size_t k = 0; k < size; ++k) order[k] = natural[k];
      }
    }
  }
  if (used_orders != 0 && !symbols.CheckFinalState()) {
    return VOG_FAILURE("coefficient orders end in a wrong ANS state");
  }
  return STATUS_OK;
}

}  // namespace vog
