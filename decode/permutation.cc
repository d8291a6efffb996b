// SPDX-License-Identifier: BSD-3-Clause
// Decoding of Lehmer-coded permutations.
#include "decode/permutation.h"

#include <algorithm>
#include <vector>

namespace vog {

Status DecodeLehmerCode(const uint32_t* code, uint32_t* scratch, size_t size,
                        uint32_t* permutation) {
  if (size == 0) return VOG_FAILURE("empty permutation");
  // A binary indexed tree over the 2^m >= size values: scratch[k - 1] counts
  // the free values in (k - lowbit(k), k]. All values start free.
  uint32_t log = 0;
  while ((size_t{1} << log) < size) ++log;
  const size_t padded = size_t{1} << log;
  for (size_t k = 0; k < padded; ++k) scratch[k] = static_cast<uint32_t>((k + 1) & ~k);
  for (size_t i = 0; i < size; ++i) {
    if (code[i] >= size - i) return VOG_FAILURE("Lehmer code %u at %zu of %zu", code[i], i, size);
    // Find the smallest value with rank free values at or below it.
    uint32_t rank = code[i] + 1;
    size_t next = 0;
    size_t bit = padded;
    for (uint32_t step = 0; step <= log; ++step, bit >>= 1) {
      const size_t candidate = next + bit;
      if (candidate == 0) return VOG_FAILURE("Lehmer code descent");
      if (candidate > padded) continue;
      if (scratch[candidate - 1] < rank) {
        next = candidate;
        rank -= scratch[candidate - 1];
      }
    }
    permutation[i] = static_cast<uint32_t>(next);
    for (size_t k = next + 1; k <= padded; k += k & (~k + 1)) --scratch[k - 1];
  }
  return STATUS_OK;
}

Status DecodePermutation(size_t skip, size_t size, uint32_t* permutation, BitReader* reader,
                         SymbolReader* symbols, const ContextMap& context_map) {
  if (skip > size) return VOG_FAILURE("skip %zu > size %zu", skip, size);
  std::vector<uint32_t> code(size, 0);
  // 64 bits: skip + a 32-bit symbol can pass 2^32.
  const uint64_t end =
      uint64_t{symbols->ReadHybridInteger(context_map[PermutationContext(static_cast<uint32_t>(
                                              std::min<size_t>(size, UINT32_MAX)))],
                                          reader)} +
      skip;
  if (end > size)
    return VOG_FAILURE("permutation end %llu > %zu", static_cast<unsigned long long>(end), size);
  uint32_t previous = 0;
  for (size_t i = skip; i < end; ++i) {
    previous = symbols->ReadHybridInteger(context_map[PermutationContext(previous)], reader);
    if (previous >= size - i) return VOG_FAILURE("Lehmer code %u at %zu", previous, i);
    code[i] = previous;
  }
  if (permutation == nullptr) return STATUS_OK;
  std::vector<uint32_t> scratch(2 * size);
  return DecodeLehmerCode(code.data(), scratch.data(), size, permutation);
}

Status DecodePermutationStandalone(const VogMemoryManager* memory_manager, size_t skip, size_t size,
                                   uint32_t* permutation, BitReader* reader) {
  EntropyCodeSet code;
  ContextMap context_map;
  VOG_RETURN_IF_ERROR(
      ReadEntropyCodeSet(memory_manager, reader, kPermutationContexts, &code, &context_map));
  // The end, then at most size - skip codes: the LZ77 window need hold no
  // more (a TOC of a few entries would otherwise take a 4 MB window).
  VOG_ASSIGN_OR_RETURN(SymbolReader symbols,
                       SymbolReader::Create(code, reader, 0, uint64_t{size} + 1));
  VOG_RETURN_IF_ERROR(DecodePermutation(skip, size, permutation, reader, &symbols, context_map));
  if (!symbols.CheckFinalState()) return VOG_FAILURE("permutation stream: bad final state");
  return STATUS_OK;
}

}  // namespace vog
