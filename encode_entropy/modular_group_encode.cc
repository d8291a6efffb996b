// SPDX-License-Identifier: BSD-3-Clause
// Modular stream compression: header, local tree, sample collection and
// channel tokens.
#include "encode_entropy/modular_group_encode.h"

#include <math.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/fields.h"
#include "decode/predictors.h"
#include "encode_entropy/channel_tokenize.h"
#include "encode_entropy/entropy_encode.h"
#include "encode_entropy/fixed_ma_tree.h"
#include "encode_entropy/transform_trials.h"
#include "encode_entropy/tree_learning.h"

namespace vog {
namespace {

// Compresses one modular image in one of three ways, chosen by which targets the caller fills in.
// Given a tree and a token stream, it appends pixel tokens made with that shared tree; given only
// a sample store, it gathers tree learning samples and stops; otherwise it writes a complete
// stream of header, local tree and coded pixels. CompressModularGroup is the way in: it passes
// over empty images and settles the default predictor before the shared routine runs. Counting,
// sampling and tokenising all take their channels from CodedChannels, so token counts and sample
// room agree with what is coded.
constexpr size_t kNumTreeContexts = 6;
// Statistics layer of the trees of streams.
constexpr size_t kTreeLayer = 6;
// Ceiling for LocalTreeNodeLimit, and also the value its pixel sum saturates at.
constexpr uint64_t kMaxLocalTreeNodes = uint64_t{1} << 20;

// Meta channels, which come first, are exempt from the limit. A side equal to the limit is still
// within it.
bool BeyondLimit(const ModularImage& image, size_t c, uint64_t max_channel_size) {
  const ModularChannel& channel = image.channels[c];
  return c >= image.nb_meta_channels &&
         (channel.w > max_channel_size || channel.h > max_channel_size);
}

// The channels the decoder reads, in order.
std::vector<size_t> CodedChannels(const ModularImage& image, uint64_t max_channel_size) {
  // Empty channels are skipped, but the first oversized one ends the list, even if smaller
  // channels follow. With no meta channels and a limit of 256, sizes 8x8, 0x5, 300x10 and 16x16
  // give only channel 0.
  std::vector<size_t> coded;
  for (size_t c = 0; c < image.channels.size(); ++c) {
    const ModularChannel& channel = image.channels[c];
    if (channel.w == 0 || channel.h == 0) continue;
    if (BeyondLimit(image, c, max_channel_size)) break;
    coded.push_back(c);
  }
  return coded;
}

// The share of a channel's pixels that tree learning samples: the
// settings' fraction, raised so that at least 1024 pixels are picked when
// the channel has them.
double SampledShare(double pixels, const ModularEncodingSettings& settings) {
  // For a fraction of 0.05, 10000 pixels get the share 1024 / 10000 = 0.1024, and a channel of 500
  // pixels is sampled whole. A fraction of zero is not raised.
  const double fraction = std::min(static_cast<double>(settings.tree_learning_fraction), 1.0);
  return fraction > 0 ? std::max(fraction, std::min(1024.0 / pixels, 1.0)) : fraction;
}

// Room for the samples a channel's share picks: each pixel is picked on
// its own, so the count strays from the expected one by about its standard
// deviation, of which four are allowed for, and some more for small ones.
size_t SampleRoom(double fraction, double pixels) {
  // With a share of 0.1024 of 10000 pixels, 1024 picks are expected and the deviation is about
  // 30.3, so the room is 1145 + 64 = 1209.
  const double spread = sqrt(std::max(0.0, fraction * (1.0 - fraction) * pixels));
  return static_cast<size_t>(fraction * pixels + 4.0 * spread) + 64;
}

Status CompressModularImage(const ModularImage& image, const ModularEncodingSettings& settings,
                            const ModularGroupTargets& targets) {
  // An image without channels leaves every target untouched; not even a header is written.
  if (image.channels.empty()) return STATUS_OK;
  const bool tokenize = targets.tree != nullptr;
  // The tree and the token stream must be given together or both left null. Once this holds, a
  // tree takes precedence over a sample store, and with neither the stream is local.
  if (tokenize != (targets.tokens != nullptr)) return VOG_FAILURE("tree without tokens output");
  const bool gather = !tokenize && targets.samples != nullptr;
  const bool local = !tokenize && !gather;

  ModularGroupHeader local_header;
  // The header is filled in every mode because its weighted predictor settings are needed below
  // for sampling and tokenising. A caller that wants to write it later passes its own.
  ModularGroupHeader* header = targets.header != nullptr ? targets.header : &local_header;
  header->use_global_tree = false;
  header->wp_header = settings.predictor == kPredictWeighted
                          ? WeightedPredictorPreset(settings.wp_preset)
                          : WeightedPredictorHeader();
  header->transforms = image.transforms;
  if (tokenize) {
    header->use_global_tree = true;
  } else if (local && targets.writer != nullptr) {
    // The header has to go out before the tree and the pixels. It also comes before the check for
    // coded channels, so a local stream that codes none still has one.
    VOG_RETURN_IF_ERROR(WriteBundle(header, targets.writer, targets.layer, targets.stats));
  }

  const std::vector<size_t> coded = CodedChannels(image, settings.max_channel_size);
  uint64_t coded_pixels = 0;
  size_t widest = 0;
  for (size_t c : coded) {
    coded_pixels += image.channels[c].w * image.channels[c].h;
    widest = std::max<size_t>(widest, image.channels[c].w);
  }
  // A stream that codes no channel still starts a shared count at 1: the
  // later streams of a learning range then only add their pixels.
  uint64_t local_total = 0;
  uint64_t* pixel_total = targets.pixel_total != nullptr ? targets.pixel_total : &local_total;
  if (*pixel_total == 0) *pixel_total = std::max<uint64_t>(coded_pixels, 1);
  // The decoder reads nothing after the header when no channel is coded.
  if (coded.empty()) {
    if (targets.width != nullptr) *targets.width = 0;
    return STATUS_OK;
  }

  MaTree constant_tree;
  // The pixel scan runs only for a local stream with the setting on. When it succeeds, sampling
  // and learning are both skipped.
  const bool constant = local && settings.one_leaf_when_constant &&
                        ConstantChannelsTree(image, settings.max_channel_size, &constant_tree);
  TreeSampleStore local_store;
  TreeSampleStore* store = targets.samples != nullptr ? targets.samples : &local_store;
  if (!tokenize && settings.tree_kind == 1 && !constant) {
    // Collection reads the predictors and properties from the store, so they are chosen first. A
    // store passed in by the caller is not set up here and must already have them.
    if (local) {
      VOG_RETURN_IF_ERROR(ChoosePredictorSet(store, settings.predictor, settings.tree_mode));
      VOG_RETURN_IF_ERROR(ChoosePropertySet(store, settings.split_properties, settings.tree_mode));
      ThresholdSamples threshold_samples;
      SamplePixelsForThresholds(image, settings, 0, &threshold_samples);
      ChoosePropertyThresholds(store, StaticPropertyRange(), {}, threshold_samples,
                               settings.max_property_values);
    }
    for (size_t c : coded) {
      VOG_RETURN_IF_ERROR(CollectTreeSamples(image, c, targets.stream_id, header->wp_header,
                                             settings, store, pixel_total));
    }
  }
  if (gather) return STATUS_OK;

  MaTree local_tree;
  const MaTree* tree = targets.tree;
  if (local) {
    // The same limit bounds the learning and the writing of the tree.
    const size_t node_limit = LocalTreeNodeLimit(image, settings.max_channel_size);
    MaTree learned;
    if (constant) {
      learned = std::move(constant_tree);
    } else if (settings.tree_kind != 1) {
      learned = MakeFixedMaTree(settings.tree_kind, *pixel_total, image.bitdepth,
                                settings.max_previous_channels);
    } else {
      TreeLimits limits;
      limits.max_nodes = node_limit;
      VOG_ASSIGN_OR_RETURN(learned, LearnMaTree(store, *pixel_total, settings, {},
                                                StaticPropertyRange(), limits));
    }
    std::vector<TokenStream> tree_tokens(1, TokenStream(image.memory_manager));
    // Pixels are tokenised with the tree handed back in local_tree, not with the learned one.
    VOG_RETURN_IF_ERROR(MakeTreeTokens(learned, node_limit, &tree_tokens[0], &local_tree));
    tree = &local_tree;
    EntropyEncodingTables tables;
    std::vector<uint8_t> context_map;
    // The code is built even without a writer; only the emission of tokens needs one. Tree costs
    // are booked under kTreeLayer, apart from the pixels.
    VOG_RETURN_IF_ERROR(BuildEntropyCode(image.memory_manager, settings.entropy_options,
                                         kNumTreeContexts, &tree_tokens, &tables, &context_map,
                                         targets.writer, kTreeLayer, targets.stats)
                            .status());
    if (targets.writer != nullptr) {
      VOG_RETURN_IF_ERROR(EmitTokenStream(tree_tokens[0], tables, context_map, 0, targets.writer,
                                          kTreeLayer, targets.stats));
    }
  }
  if (tree->empty()) return VOG_FAILURE("coded channels without a tree");

  TokenStream local_tokens(image.memory_manager);
  TokenStream* tokens = targets.tokens;
  if (tokens == nullptr) {
    // Borrowed storage is cleared, so a local stream starts at zero. A token stream passed in as a
    // target keeps its contents and is appended to.
    tokens = targets.token_storage != nullptr ? targets.token_storage : &local_tokens;
    tokens->clear();
  }
  const size_t start = tokens->size();
  // Each coded pixel yields one token: with 1000 tokens present and 200 pixels to code, the end is
  // 1200.
  const size_t end = start + static_cast<size_t>(coded_pixels);
  if (settings.zero_tokens) {
    // Placeholder tokens keep the count right without reading any pixel. The stream holds its own
    // status, so a failed resize is seen only by asking for it.
    tokens->resize(end, Token(0, 0));
    VOG_RETURN_IF_ERROR(tokens->status());
  } else {
    tokens->reserve(end);
    for (size_t c : coded) {
      VOG_RETURN_IF_ERROR(TokenizeChannel(image, c, header->wp_header, *tree, tokens,
                                          targets.stream_id, settings.skip_fast_paths));
    }
    VOG_RETURN_IF_ERROR(tokens->status());
    // Catches a tokeniser that breaks the rule of one token per pixel.
    if (tokens->size() != end) {
      return VOG_FAILURE("tokenizer wrote %zu of %zu tokens", tokens->size() - start, end - start);
    }
  }
  if (tokenize) {
    if (targets.width != nullptr) *targets.width = widest;
    return STATUS_OK;
  }

  EntropyEncodingOptions options = settings.entropy_options;
  // The settings are const, so the widest coded channel is added to a copy of the options. In the
  // shared tree mode the same number goes out through targets.width instead.
  options.image_widths.push_back(widest);
  std::vector<TokenStream> streams(1);
  // From here on the tokens live in streams[0], and *tokens must not be read again.
  streams[0] = std::move(*tokens);
  EntropyEncodingTables tables;
  std::vector<uint8_t> context_map;
  // There is one context per leaf. A binary tree of n nodes has (n + 1) / 2 leaves, so 5 nodes
  // give 3 contexts and a single leaf gives 1.
  VOG_RETURN_IF_ERROR(BuildEntropyCode(image.memory_manager, options, (tree->size() + 1) / 2,
                                       &streams, &tables, &context_map, targets.writer,
                                       targets.layer, targets.stats)
                          .status());
  // The status is held back so that the borrowed storage is returned even when emission fails. A
  // failure while building the code returns earlier, without that step.
  Status emitted = STATUS_OK;
  if (targets.writer != nullptr) {
    emitted = EmitTokenStream(streams[0], tables, context_map, 0, targets.writer, targets.layer,
                              targets.stats);
  }
  if (targets.token_storage != nullptr) {
    *targets.token_storage = std::move(streams[0]);
    targets.token_storage->clear();
  }
  return emitted;
}

}  // namespace

// Tells whether a stream of this image would hold anything after its header.
bool HasCodedChannels(const ModularImage& image, uint64_t max_channel_size) {
  return !CodedChannels(image, max_channel_size).empty();
}

// Adds up the same room that CollectTreeSamples reserves for each channel. Below a share of 1 this
// is a statistical allowance, not a strict maximum.
uint64_t TreeSampleBound(const ModularImage& image, const ModularEncodingSettings& settings) {
  if (image.w == 0 || image.h == 0) return 0;
  uint64_t bound = 0;
  for (size_t c : CodedChannels(image, settings.max_channel_size)) {
    const double pixels =
        static_cast<double>(image.channels[c].w) * static_cast<double>(image.channels[c].h);
    bound += SampleRoom(SampledShare(pixels, settings), pixels);
  }
  return bound;
}

// Equals the number of tokens that CompressModularGroup makes for the image, zero for an empty
// one.
uint64_t CodedPixelCount(const ModularImage& image, uint64_t max_channel_size) {
  if (image.w == 0 || image.h == 0) return 0;
  uint64_t pixels = 0;
  for (size_t c : CodedChannels(image, max_channel_size)) {
    pixels += image.channels[c].w * image.channels[c].h;
  }
  return pixels;
}

// Allows 1024 nodes plus one per pixel, up to the cap: three channels of 256x256 give 1024 +
// 196608 = 197632.
size_t LocalTreeNodeLimit(const ModularImage& image, uint64_t max_channel_size) {
  uint64_t samples = 0;
  for (size_t c = 0; c < image.channels.size() && !BeyondLimit(image, c, max_channel_size); ++c) {
    const ModularChannel& channel = image.channels[c];
    // Dividing the cap by the height avoids multiplying sides that could overflow, and the test
    // for zero protects the division. At height 1000 the widest exact case is 1048; a width of
    // 1049 counts as the full cap.
    const uint64_t area = channel.h == 0 || channel.w <= kMaxLocalTreeNodes / channel.h
                              ? channel.w * channel.h
                              : kMaxLocalTreeNodes;
    samples = std::min(samples + area, kMaxLocalTreeNodes);
  }
  return static_cast<size_t>(std::min<uint64_t>(1024 + samples, kMaxLocalTreeNodes));
}

// Builds a tree with one leaf per coded channel, the channel's single value being the leaf's
// offset. It returns false, leaving the tree as it was, when nothing is coded or some channel
// varies.
bool ConstantChannelsTree(const ModularImage& image, uint64_t max_channel_size, MaTree* tree) {
  const std::vector<size_t> coded = CodedChannels(image, max_channel_size);
  if (coded.empty()) return false;
  std::vector<int32_t> values;
  for (size_t c : coded) {
    const ModularChannel& channel = image.channels[c];
    // Coded channels are never empty, so the first pixel exists.
    const int32_t value = channel.Row(0)[0];
    for (size_t y = 0; y < channel.h; ++y) {
      const int32_t* row = channel.Row(y);
      for (size_t x = 0; x < channel.w; ++x) {
        if (row[x] != value) return false;
      }
    }
    values.push_back(value);
  }
  tree->clear();
  // Channels 0, 1, 2 with values 5, 7, 9 give five nodes: split at 0, leaf 5, split at 1, leaf 7,
  // leaf 9. The chain relies on the coded indices being in ascending order.
  for (size_t i = 0; i < coded.size(); ++i) {
    MaTreeNode leaf;
    leaf.predictor = kPredictZero;
    leaf.offset = values[i];
    if (i + 1 == coded.size()) {
      tree->push_back(leaf);
      break;
    }
    // Channels after coded[i] go left, to the next split; coded[i] right.
    MaTreeNode split;
    split.property = 0;
    split.splitval = static_cast<int32_t>(coded[i]);
    // The split is not pushed yet, so it will sit at size(), its leaf at size() + 1 and the next
    // split or last leaf at size() + 2.
    split.lchild = static_cast<uint32_t>(tree->size() + 2);
    split.rchild = static_cast<uint32_t>(tree->size() + 1);
    tree->push_back(split);
    tree->push_back(leaf);
  }
  return true;
}

// Visits the pixels in row order, works out properties and predictions for each, and stores those
// that a random draw picks. The store must already name its predictors and properties.
Status CollectTreeSamples(const ModularImage& image, size_t c, uint32_t stream_id,
                          const WeightedPredictorHeader& wp_header,
                          const ModularEncodingSettings& settings, TreeSampleStore* store,
                          uint64_t* pixel_total) {
  const ModularChannel& channel = image.channels[c];
  const size_t w = channel.w, h = channel.h;
  if (w == 0 || h == 0) return STATUS_OK;
  if (channel.plane.xsize() != w || channel.plane.ysize() != h) {
    return VOG_FAILURE("channel plane does not match its size");
  }
  const double pixels = static_cast<double>(w) * static_cast<double>(h);
  const double fraction = SampledShare(pixels, settings);
  // Compared with 32-bit draws below: a share of 1 gives 4294967295, which every draw passes, and
  // 0.5 gives 2147483647.
  const uint64_t threshold = static_cast<uint64_t>(fraction * 4294967295.0);
  // The seeds are fixed and restart for each channel, so the same input and settings always pick
  // the same pixels.
  XorShift128Plus rng{0x94d049bb133111ebull, 0xbf58476d1ce4e5b9ull};

  // Each previous channel supplies four properties, placed after the others. A negative setting
  // counts as none.
  const size_t num_references = 4 * static_cast<size_t>(std::max(0, settings.max_previous_channels));
  const size_t num_properties = kNumNonReferenceProperties + num_references;
  for (uint32_t property : store->properties()) {
    // The store's properties index the array filled below, so one beyond its end has to be refused
    // here.
    if (property >= num_properties) return VOG_FAILURE("property %u is not computed", property);
  }
  const std::vector<uint32_t>& predictors = store->predictors();
  // The weighted state is needed if either a predictor or a property depends on it, and is left
  // out otherwise.
  bool use_wp = false;
  for (uint32_t p : predictors) use_wp |= p == kPredictWeighted;
  for (uint32_t p : store->properties()) use_wp |= p == static_cast<uint32_t>(kWeightedErrorProperty);
  WeightedPredictorState wp;
  if (use_wp) VOG_RETURN_IF_ERROR(wp.Init(image.memory_manager, wp_header, w));
  store->Reserve(SampleRoom(fraction, pixels));

  std::vector<int32_t> properties(num_properties, 0);
  std::vector<int64_t> predictions(predictors.size(), 0);
  // A one-leaf tree: the walk ends at once, only the properties are wanted.
  FlatMaTreeNode leaf{};
  leaf.property0 = -1;
  leaf.splitval_left = 1;
  const std::vector<size_t> references = FindReferenceChannels(image, c, num_references);
  const intptr_t stride = static_cast<intptr_t>(channel.stride());
  for (size_t y = 0; y < h; ++y) {
    const int32_t* row = channel.Row(y);
    properties[0] = static_cast<int32_t>(c);
    properties[1] = static_cast<int32_t>(stream_id);
    properties[2] = static_cast<int32_t>(y);
    // The array lives on from pixel to pixel, so this is cleared at each row start to carry
    // nothing over from the end of the row before.
    properties[kGradientProperty] = 0;
    for (size_t x = 0; x < w; ++x) {
      if (num_references > 0) {
        ReferencePropertiesAt(image, references, x, y, num_references,
                              properties.data() + kNumNonReferenceProperties);
      }
      // Runs for unpicked pixels too, since the weighted state has to follow the whole channel. It
      // must come before wp.prediction() is read.
      PropertiesAndPrediction(properties.data(), w, row + x, stride, x, y, &leaf,
                              use_wp ? &wp : nullptr);
      const Neighbourhood nb = GetNeighbourhood(row + x, stride, x, y, w);
      for (size_t k = 0; k < predictors.size(); ++k) {
        // The weighted prediction is in eighths and is rounded to the nearest whole, halves going
        // down: 20 gives 23 >> 3 = 2 and 21 gives 24 >> 3 = 3. Adding in unsigned arithmetic
        // avoids signed overflow.
        predictions[k] =
            predictors[k] == kPredictWeighted
                ? static_cast<int64_t>(static_cast<uint64_t>(wp.prediction()) + 3) >> 3
                : PredictFromNeighbourhood(nb, predictors[k]);
      }
      // Counts the pixels visited, not the samples kept.
      ++*pixel_total;
      if (threshold >= (rng.Next() >> 32)) store->AddSample(row[x], properties.data(), predictions.data());
      // The true value goes in only after the sample is taken, so the prediction stored for a
      // pixel does not depend on the pixel itself.
      if (use_wp) wp.UpdateErrors(row[x], x, y, w);
    }
  }
  return STATUS_OK;
}

Status CompressModularGroup(const ModularImage& image, const ModularEncodingSettings& settings,
                            const ModularGroupTargets& targets) {
  // An image with a zero side succeeds without touching any target.
  if (image.w == 0 || image.h == 0) return STATUS_OK;
  ModularEncodingSettings copy = settings;
  // The default of -1 is replaced before the header and the predictor set are derived from it. The
  // caller's settings stay unchanged.
  if (copy.predictor == -1) copy.predictor = kPredictGradient;
  return CompressModularImage(image, copy, targets);
}

}  // namespace vog
