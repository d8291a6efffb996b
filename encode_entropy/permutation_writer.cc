// SPDX-License-Identifier: BSD-3-Clause
// Lehmer coding of permutations.
#include "encode_entropy/permutation_writer.h"

#include <vector>

#include "decode/entropy_params.h"
#include "encode_entropy/entropy_encode.h"

namespace vog {

// Turns a permutation into entropy-coded tokens. Each entry becomes its rank among the values not
// used so far, so a tail that takes the remaining values in ascending order turns into zeros,
// which are left out of the token list. Data goes from Lehmer code to token stream to an entropy
// code built for that one stream, and a failure returns before the next stage.
Status ComputeLehmerCode(const uint32_t* permutation, size_t size, uint32_t* code) {
  // Fenwick tree over values + 1: prefix sums count the values taken so far.
  std::vector<uint32_t> tree(size + 1, 0);
  std::vector<bool> seen(size, false);
  for (size_t i = 0; i < size; ++i) {
    const uint32_t v = permutation[i];
    if (v >= size || seen[v]) return VOG_FAILURE("entry %zu (%u) is not a permutation", i, v);
    seen[v] = true;
    uint32_t smaller = 0;
    // Positions up to v + 1 cover values 0 to v, and v itself is not in the tree yet, so this
    // counts the strictly smaller ones. {2, 0, 1} gives 2, 0, 0.
    for (size_t k = v + 1; k > 0; k &= k - 1) smaller += tree[k];
    code[i] = v - smaller;
    for (size_t k = v + 1; k <= size; k += k & (~k + 1)) ++tree[k];
  }
  return STATUS_OK;
}

Status MakeLehmerTokens(const uint32_t* permutation, size_t skip, size_t size,
                        TokenStream* tokens) {
  if (skip > size || size > UINT32_MAX) return VOG_FAILURE("skip %zu of %zu", skip, size);
  std::vector<uint32_t> code(size);
  VOG_RETURN_IF_ERROR(ComputeLehmerCode(permutation, size, code.data()));
  size_t end = size;
  while (end > skip && code[end - 1] == 0) --end;
  // The count tells the reader where the entries stop: {2, 0, 1} with skip 0 gives count 1, then
  // the entry 2.
  tokens->emplace_back(PermutationContext(static_cast<uint32_t>(size)),
                       static_cast<uint32_t>(end - skip));
  uint32_t previous = 0;
  for (size_t i = skip; i < end; ++i) {
    tokens->emplace_back(PermutationContext(previous), code[i]);
    previous = code[i];
  }
  return STATUS_OK;
}

Status WritePermutation(const uint32_t* permutation, size_t skip, size_t size,
                        BitWriter* writer, size_t layer, EncoderStats* stats) {
  std::vector<TokenStream> streams(1);
  VOG_RETURN_IF_ERROR(MakeLehmerTokens(permutation, skip, size, &streams[0]));
  EntropyEncodingTables tables;
  std::vector<uint8_t> context_map;
  const EntropyEncodingOptions options;
  // Must precede emission, which reads the tables and context map filled here.
  VOG_RETURN_IF_ERROR(BuildEntropyCode(writer->manager(), options, kPermutationContexts, &streams,
                                       &tables, &context_map, writer, layer, stats)
                          .status());
  return EmitTokenStream(streams[0], tables, context_map, 0, writer, layer, stats);
}

}  // namespace vog
