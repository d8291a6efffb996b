// SPDX-License-Identifier: BSD-3-Clause
// Channel tokenization: the general path and its shortcuts.
#include "encode_entropy/channel_tokenize.h"

#include <algorithm>
#include <vector>

#include "core/zigzag.h"
#include "decode/modular_channel_decode.h"
#include "decode/predictors.h"

namespace vog {
namespace {

using modular_internal::ClampToLookup;

// The residual the decoder multiplies and adds to `guess`, folded. With
// multiplier 1 the difference is taken modulo 2^32, as the decoder's sum is.
inline uint32_t FoldResidual(int32_t sample, int64_t guess, uint32_t multiplier) {
  const int64_t d = int64_t{sample} - guess;
  int64_t v;
  // With multiplier 1 the difference is kept whole and no division is needed; any wrap happens in
  // the narrowing at the end.
  if (multiplier == 1) {
    v = d;
  } else if (multiplier == 0) {
    // A zero multiplier cancels whatever residual is sent, so 0 is sent, and the division below
    // never sees a zero divisor.
    v = 0;
  } else if (multiplier == 0xFFFFFFFFu) {
    // Modulo 2^32 this multiplier acts as -1, so the residual is the negated difference: d = 5
    // gives -5, and -5 times 0xFFFFFFFF wraps back to 5. The plain division would give 5 /
    // 4294967295 = 0 and lose the difference.
    v = -d;
  } else {
    // Division truncates toward zero, so the sample is reproduced exactly only when d is a
    // multiple of the multiplier: d = 6 with multiplier 2 gives 3, but d = 7 gives 3 as well.
    v = d / static_cast<int64_t>(multiplier);
  }
  // Only the low 32 bits are kept: sample 2147483647 with guess -1 gives d = 2147483648, which
  // becomes -2147483648, and the decoder's wrapping sum returns to the sample.
  return PackSigned(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))));
}

// Calls emit(sample, N, W, NW) for every sample in row order with the
// neighbours of the edge rules.
template <typename Fn>
void ForEachWithGradientNeighbours(const ModularChannel& channel, Fn&& emit) {
  const size_t w = channel.w;
  const intptr_t stride = static_cast<intptr_t>(channel.stride());
  for (size_t y = 0; y < channel.h; ++y) {
    const int32_t* row = channel.Row(y);
    for (size_t x = 0; x < w; ++x) {
      const Neighbourhood nb = GetNeighbourhood(row + x, stride, x, y, w);
      emit(row[x], nb.n, nb.w, nb.nw);
    }
  }
}

}  // namespace

// Tries the shortcuts in a fixed order, each returning once it has emitted its tokens, and
// otherwise falls through to the general path. A weighted predictor is initialised before the
// first token is emitted, so a failure there leaves the tokens as they were.
Status TokenizeChannel(const ModularImage& image, size_t c, const WeightedPredictorHeader& wp_header,
                       const MaTree& tree, TokenStream* tokens, uint32_t stream_id,
                       bool skip_fast_paths, TokenizePath* path) {
  const ModularChannel& channel = image.channels[c];
  const size_t w = channel.w, h = channel.h;
  if (w == 0 || h == 0) return VOG_FAILURE("tokenizing an empty channel");
  if (channel.plane.xsize() != w || channel.plane.ysize() != h) {
    return VOG_FAILURE("channel plane does not match its size");
  }
  if (tree.empty()) return VOG_FAILURE("tokenizing without a tree");
  const FlatMaTree flat =
      FilterMaTreeForChannel(tree, static_cast<int32_t>(c), static_cast<int32_t>(stream_id));
  const std::vector<FlatMaTreeNode>& nodes = flat.nodes;
  auto set_path = [&](TokenizePath p) {
    if (path != nullptr) *path = p;
  };
  tokens->reserve(tokens->size() + w * h);
  auto emit = [tokens](uint32_t context, uint32_t value) { tokens->emplace_back(context, value); };
  const intptr_t stride = static_cast<intptr_t>(channel.stride());

  if (!skip_fast_paths) {
    // The decoder's table holds byte-sized contexts; trees with more leaves
    // take the general path.
    MaTreeLookupTable table;
    const bool single = nodes.size() == 1;
    const FlatMaTreeNode& leaf = nodes[0];
    // The table is built only if the filtered tree qualifies. When building fails, control goes on
    // to the later tests, which may reuse the same table variable.
    if (flat.wp_only && BuildMaTreeLookupTable(nodes, &table)) {
      set_path(TokenizePath::kWeightedLookup);
      WeightedPredictorState wp;
      VOG_RETURN_IF_ERROR(wp.Init(image.memory_manager, wp_header, w));
      for (size_t y = 0; y < h; ++y) {
        const int32_t* row = channel.Row(y);
        for (size_t x = 0; x < w; ++x) {
          const Neighbourhood nb = GetNeighbourhood(row + x, stride, x, y, w);
          int32_t property;
          const int64_t p = wp.Predict(x, y, w, nb, &property);
          // The prediction carries three fractional bits, and adding 3 before the shift rounds
          // halves down: p = 13 gives 2, p = 12 (1.5) gives 1. The sum is done unsigned so that it
          // cannot overflow as a signed value.
          const int64_t guess = static_cast<int64_t>(static_cast<uint64_t>(p) + 3) >> 3;
          emit(table.histogram[ClampToLookup(property)], FoldResidual(row[x], guess, 1));
          // The state must learn the true sample after Predict and before the next sample, since
          // later predictions depend on it.
          wp.UpdateErrors(row[x], x, y, w);
        }
      }
      return STATUS_OK;
    }
    if (single && leaf.IsLeaf() && leaf.predictor() == kPredictGradient &&
        leaf.multiplier() == 1 && leaf.offset() == 0) {
      set_path(TokenizePath::kSingleLeafGradient);
      const uint32_t context = leaf.child;
      // Here wv is the west neighbour; w already names the channel width.
      ForEachWithGradientNeighbours(channel, [&](int32_t v, int32_t n, int32_t wv, int32_t nw) {
        emit(context, FoldResidual(v, ClampedGradient(n, wv, nw), 1));
      });
      return STATUS_OK;
    }
    if (flat.gradient_only && BuildMaTreeLookupTable(nodes, &table)) {
      set_path(TokenizePath::kGradientLookup);
      ForEachWithGradientNeighbours(channel, [&](int32_t v, int32_t n, int32_t wv, int32_t nw) {
        // The context comes from the unclamped, wrapping sum, while the residual is taken against
        // ClampedGradient. With N = 10, W = 20, NW = 5 the table is looked up at 25, whatever the
        // clamped guess is.
        const int32_t gradient = WrapSub(WrapAdd(wv, n), nw);
        emit(table.histogram[ClampToLookup(gradient)], FoldResidual(v, ClampedGradient(n, wv, nw), 1));
      });
      return STATUS_OK;
    }
    if (single && leaf.IsLeaf() && leaf.predictor() == kPredictZero && leaf.multiplier() == 1 &&
        leaf.offset() == 0) {
      set_path(TokenizePath::kSingleLeafZero);
      for (size_t y = 0; y < h; ++y) {
        const int32_t* row = channel.Row(y);
        for (size_t x = 0; x < w; ++x) emit(leaf.child, FoldResidual(row[x], 0, 1));
      }
      return STATUS_OK;
    }
    const uint32_t m = leaf.multiplier();
    // The bit test accepts powers of two: 8 & 7 is 0, but 12 & 11 is 8. Zero would pass it too,
    // hence the separate check. The weighted predictor is excluded because PredictOne is given no
    // predictor state.
    if (single && leaf.IsLeaf() && leaf.predictor() != kPredictWeighted && leaf.offset() == 0 &&
        m != 0 && (m & (m - 1)) == 0) {
      set_path(TokenizePath::kSingleLeafShift);
      for (size_t y = 0; y < h; ++y) {
        const int32_t* row = channel.Row(y);
        for (size_t x = 0; x < w; ++x) {
          const int64_t prediction = PredictOne(w, row + x, stride, x, y, leaf.predictor());
          emit(leaf.child, FoldResidual(row[x], prediction, m));
        }
      }
      return STATUS_OK;
    }
  }

  set_path(TokenizePath::kGeneral);
  // Skipping the shortcuts also forces the weighted state to be kept, even for a tree that does
  // not use it.
  const bool use_wp = flat.uses_wp || skip_fast_paths;
  WeightedPredictorState wp;
  if (use_wp) VOG_RETURN_IF_ERROR(wp.Init(image.memory_manager, wp_header, w));
  // The subtraction is unsigned, so property_count must be at least kNumNonReferenceProperties.
  const size_t num_references = flat.property_count - kNumNonReferenceProperties;
  const std::vector<size_t> references = FindReferenceChannels(image, c, num_references);
  std::vector<int32_t> properties(flat.property_count, 0);
  for (size_t y = 0; y < h; ++y) {
    const int32_t* row = channel.Row(y);
    properties[0] = static_cast<int32_t>(c);
    properties[1] = static_cast<int32_t>(stream_id);
    properties[2] = static_cast<int32_t>(y);
    // The property vector outlives each sample, so this entry is cleared to keep the end of one
    // row from reaching the start of the next.
    properties[kGradientProperty] = 0;
    for (size_t x = 0; x < w; ++x) {
      // Reference properties have to be in place before the tree walk below reads the vector.
      if (num_references > 0) {
        ReferencePropertiesAt(image, references, x, y, num_references,
                              properties.data() + kNumNonReferenceProperties);
      }
      const PredictionResult result = PropertiesAndPrediction(
          properties.data(), w, row + x, stride, x, y, nodes.data(), use_wp ? &wp : nullptr);
      emit(result.histogram, FoldResidual(row[x], result.guess, result.multiplier));
      if (use_wp) wp.UpdateErrors(row[x], x, y, w);
    }
  }
  return STATUS_OK;
}

}  // namespace vog
