// SPDX-License-Identifier: BSD-3-Clause
// Tokens of one channel of a modular stream under an MA tree: the general
// path (properties, tree walk, prediction) and the shortcuts that give the
// same tokens for single-leaf and single-property trees.
#ifndef ENCODE_ENTROPY_CHANNEL_TOKENIZE_H_
#define ENCODE_ENTROPY_CHANNEL_TOKENIZE_H_

#include <stddef.h>
#include <stdint.h>

#include "core/status.h"
#include "decode/ma_tree.h"
#include "decode/modular_image.h"
#include "decode/weighted_predictor.h"
#include "encode_entropy/token.h"

namespace vog {

// Which path tokenized a channel (for tests).
enum class TokenizePath : uint32_t {
  kWeightedLookup,
  kSingleLeafGradient,
  kGradientLookup,
  kSingleLeafZero,
  kSingleLeafShift,
  kGeneral,
};

// Appends one token per sample of channel c (w × h tokens) to `tokens`;
// the tree is in the decoder's form (leaf lchild = context). The residual of
// each sample is what the decoder adds to its prediction: (sample -
// prediction) / multiplier, folded to unsigned. `path` may be null.
Status TokenizeChannel(const ModularImage& image, size_t c, const WeightedPredictorHeader& wp_header,
                       const MaTree& tree, TokenStream* tokens, uint32_t stream_id,
                       bool skip_fast_paths, TokenizePath* path = nullptr);

}  // namespace vog

#endif  // ENCODE_ENTROPY_CHANNEL_TOKENIZE_H_
