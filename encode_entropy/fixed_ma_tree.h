// SPDX-License-Identifier: BSD-3-Clause
// Predefined MA trees of the fast effort tiers and of side-data streams.
#ifndef ENCODE_ENTROPY_FIXED_MA_TREE_H_
#define ENCODE_ENTROPY_FIXED_MA_TREE_H_

#include <stdint.h>

#include "decode/ma_tree.h"

namespace vog {

// Tree kinds: 0 and 2 one zero-predictor leaf; 3 one west leaf; 4 a west
// leaf for up to 1023 pixels, else a 27-node tree on channel, row and
// neighbour properties; 5 a balanced tree on the weighted predictor's error
// with weighted leaves; 6 a balanced tree on the gradient (on the first
// reference property with previous-channel properties) with gradient leaves.
// Any other kind gives an empty tree.
MaTree MakeFixedMaTree(int32_t kind, uint64_t pixels, int32_t bit_depth,
                       int32_t previous_channels);

}  // namespace vog

#endif  // ENCODE_ENTROPY_FIXED_MA_TREE_H_
