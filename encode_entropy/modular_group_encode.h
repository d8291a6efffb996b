// SPDX-License-Identifier: BSD-3-Clause
// Compression of one modular stream: its group header, its own tree (learned
// or predefined) and the entropy-coded tokens of its channels; or, for the
// frame-wide tree, only the tree-learning samples or only the tokens.
#ifndef ENCODE_ENTROPY_MODULAR_GROUP_ENCODE_H_
#define ENCODE_ENTROPY_MODULAR_GROUP_ENCODE_H_

#include <stddef.h>
#include <stdint.h>

#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/status.h"
#include "decode/ma_tree.h"
#include "decode/modular_decode.h"
#include "decode/modular_image.h"
#include "decode/weighted_predictor.h"
#include "encode_entropy/modular_encoding_settings.h"
#include "encode_entropy/token.h"
#include "encode_entropy/tree_samples.h"

namespace vog {

// Where CompressModularGroup sends its results. Which members are set picks
// the mode:
//  - `tree` and `tokens`: tokenization under that tree; the header (with
//    use_global_tree) goes to `header`, the widest coded channel to `width`;
//    nothing is written.
//  - `samples` without `tree`: sample gathering; only samples are added.
//  - neither: local compression into `writer` (which may be null to only
//    run the steps).
struct ModularGroupTargets {
  BitWriter* writer = nullptr;
  EncoderStats* stats = nullptr;
  size_t layer = 0;
  // The stream index (property 1) of the stream.
  uint32_t stream_id = 0;
  TreeSampleStore* samples = nullptr;
  // Pixels counted for the split threshold; shared across the streams of a
  // learning range.
  uint64_t* pixel_total = nullptr;
  const MaTree* tree = nullptr;
  ModularGroupHeader* header = nullptr;
  TokenStream* tokens = nullptr;
  size_t* width = nullptr;
  // Storage for the tokens of a stream coded with its own tree and code
  // (`tokens` unset): emptied first and left holding its storage, so that a
  // thread writing stream after stream touches fresh memory for its tokens
  // once instead of once per stream.
  TokenStream* token_storage = nullptr;
};

// Compresses `image` with `settings` (a predictor of -1 counts as gradient).
// An image of zero size, or without channels, gives nothing.
Status CompressModularGroup(const ModularImage& image, const ModularEncodingSettings& settings,
                            const ModularGroupTargets& targets);

// Adds the tree-learning samples of channel c: a share of its pixels picked
// by a fixed pseudo-random sequence (at least 1024 pixels when the channel
// has them), each with its property vector and the prediction of every
// candidate predictor of the store.
Status CollectTreeSamples(const ModularImage& image, size_t c, uint32_t stream_id,
                          const WeightedPredictorHeader& wp_header,
                          const ModularEncodingSettings& settings, TreeSampleStore* store,
                          uint64_t* pixel_total);

// Room for the tree-learning samples CompressModularGroup gathers from
// `image` with `settings`: they are picked at random, and more than this
// are picked only by a chance too small to matter (the room is a hint).
uint64_t TreeSampleBound(const ModularImage& image, const ModularEncodingSettings& settings);

// True when the decoder reads samples of some channel of the image: a
// channel of non-zero size before the first non-meta channel above
// `max_channel_size`.
bool HasCodedChannels(const ModularImage& image, uint64_t max_channel_size);

// The pixels of those channels; 0 also for an image of zero width or
// height, which CompressModularGroup leaves alone.
uint64_t CodedPixelCount(const ModularImage& image, uint64_t max_channel_size);

// When the coded channels of `image` each hold one value: the tree of one
// leaf per coded channel (the zero predictor with the channel's value as
// offset, reached by splits on the channel index) into `tree`, under which
// every token is 0. False, with `tree` left alone, otherwise.
bool ConstantChannelsTree(const ModularImage& image, uint64_t max_channel_size, MaTree* tree);

// The largest tree the decoder reads for a stream with its own tree.
size_t LocalTreeNodeLimit(const ModularImage& image, uint64_t max_channel_size);

}  // namespace vog

#endif  // ENCODE_ENTROPY_MODULAR_GROUP_ENCODE_H_
