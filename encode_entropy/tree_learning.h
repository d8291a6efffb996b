// SPDX-License-Identifier: BSD-3-Clause
// MA tree learning: growing a tree greedily by the split that saves the most
// estimated bits, and turning a tree into the tokens of its breadth-first
// form, the one the decoder reads back.
#ifndef ENCODE_ENTROPY_TREE_LEARNING_H_
#define ENCODE_ENTROPY_TREE_LEARNING_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/parallel_tasks.h"
#include "core/status.h"
#include "decode/ma_tree.h"
#include "encode_entropy/modular_encoding_settings.h"
#include "encode_entropy/token.h"
#include "encode_entropy/tree_samples.h"

namespace vog {

// Splits are made while the tree has room for two more nodes below this.
struct TreeLimits {
  size_t max_nodes = size_t{1} << 22;
};

// The tree of the store's samples: a single leaf without samples, else
// grown with a split threshold scaled by the share of pixels sampled.
ValueOrStatus<MaTree> LearnMaTree(TreeSampleStore* store, uint64_t pixel_total,
                                  const ModularEncodingSettings& settings,
                                  const std::vector<MultiplierRecord>& records,
                                  const StaticPropertyRange& ranges, const TreeLimits& limits,
                                  const ParallelRunnerHandle* pool = nullptr);

// Grows `tree` from one leaf: a node splits when its estimated bits exceed
// the children's by more than `threshold`; cheaper-to-decode splits win
// when they cost at most `fast_decode_multiplier` times more. With a
// runner, the properties of large nodes are searched on its threads; the
// tree is the same (a caller's task must not pass its own runner).
Status GrowMaTree(const TreeSampleStore& store, const std::vector<MultiplierRecord>& records,
                  const StaticPropertyRange& ranges, float threshold,
                  float fast_decode_multiplier, const TreeLimits& limits, MaTree* tree,
                  const ParallelRunnerHandle* pool = nullptr);

// Appends the tokens of `tree` (contexts 0..5) to `tokens` in breadth-first
// order and gives the tree as the decoder rebuilds it: breadth-first
// numbering, leaves numbered as contexts. Fails for a tree the decoder would
// refuse: more than `max_nodes` (at most 2^22) nodes, a predictor above 13,
// a multiplier it cannot code, a split outside its range or too deep.
Status MakeTreeTokens(const MaTree& tree, size_t max_nodes, TokenStream* tokens,
                      MaTree* decoded);

}  // namespace vog

#endif  // ENCODE_ENTROPY_TREE_LEARNING_H_
