// SPDX-License-Identifier: BSD-3-Clause
// Modular stream decoding: header, tree, entropy code, channels, transforms.
#include "decode/modular_decode.h"

#include <algorithm>
#include <utility>

#include "core/image_ops.h"
#include "decode/modular_channel_decode.h"
#include "decode/modular_transform.h"
#include "decode/symbol_reader.h"

namespace vog {
namespace {

// Turns the bits of one modular stream into channel samples. DecodeModularImage notes the caller's
// channel sizes, runs DecodeModularStream and then, on request, undoes the transforms and compares
// the sizes. DecodeModularStream reads in a fixed order: group header, then a local tree and its
// entropy code unless the global ones are used, then channel samples. The bit reader is shared by
// all these steps, so none can be skipped or reordered. The image's transform list carries state
// from the stream step to the undo step.
constexpr size_t kNumTreeContexts = 6;
// These contexts index the context map of the tree's own entropy code, so they must stay below
// kNumTreeContexts.
constexpr size_t kSplitValueContext = 0;
constexpr size_t kPropertyContext = 1;
constexpr size_t kPredictorContext = 2;
constexpr size_t kOffsetContext = 3;
constexpr size_t kMultiplierExponentContext = 4;
constexpr size_t kMultiplierMantissaContext = 5;
constexpr uint32_t kMaxPropertySymbol = 256;
constexpr uint32_t kMaxMultiplierExponent = 30;
// Caps the node limit of a local tree and is also the saturation point of the sample count behind
// that limit.
constexpr uint64_t kMaxLocalTreeNodes = uint64_t{1} << 20;

// Meta channels are exempt whatever their size. The caller must pass c below the channel count,
// since the channel is looked up before any test.
bool IsBeyondLimits(const ModularImage& image, size_t c, const ModularChannelLimits& limits) {
  const ModularChannel& channel = image.channels[c];
  return c >= image.nb_meta_channels &&
         (channel.w > limits.max_chan_size || channel.h > limits.max_chan_size);
}

void ZeroFillChannelsFrom(ModularImage* image, size_t first) {
  for (size_t c = first; c < image->channels.size(); ++c) {
    ModularChannel& channel = image->channels[c];
    // A channel without storage has no samples to clear and is skipped.
    if (channel.plane.HasStorage()) ZeroFillPlane(&channel.plane);
  }
}

}  // namespace

// The visiting order is the bit order. The same method serves reading and other visits, so count
// starts from the present list and is replaced only when decoding.
Status ModularGroupHeader::VisitFields(FieldVisitor* visitor) {
  VOG_RETURN_IF_ERROR(visitor->Bool(false, &use_global_tree));
  VOG_RETURN_IF_ERROR(visitor->VisitChild(&wp_header));
  uint32_t count = static_cast<uint32_t>(transforms.size());
  // Four bits from 2 cover 2 to 17 and eight bits from 18 cover 18 to 273, so the ranges do not
  // overlap.
  VOG_RETURN_IF_ERROR(visitor->U32(
      U32Distributions(Val(0), Val(1), BitsOffset(4, 2), BitsOffset(8, 18)), 0, &count));
  // At most 273 transforms.
  if (visitor->IsDecoding()) transforms.resize(count);
  for (ModularTransform& transform : transforms) VOG_RETURN_IF_ERROR(visitor->VisitChild(&transform));
  return STATUS_OK;
}

// Gives the streams of a frame distinct indices by laying the kinds out one after another. Group,
// pass and table must lie within their ranges, or indices of two kinds collide.
uint32_t ModularStreamIndex(const ModularStreamNumber& number, uint32_t num_dc_groups,
                            uint32_t num_groups) {
  switch (number.kind) {
    case ModularStreamKind::kGlobal: return 0;
    case ModularStreamKind::kVarDctDc: return 1 + number.group;
    case ModularStreamKind::kModularDc: return 1 + num_dc_groups + number.group;
    case ModularStreamKind::kAcMetadata: return 1 + 2 * num_dc_groups + number.group;
    case ModularStreamKind::kQuantTable: return 1 + 3 * num_dc_groups + number.table;
    case ModularStreamKind::kModularAc:
      // The table streams take 17 indices, so table must be below 17. With 2 DC groups and 5
      // groups, pass 1 group 3 gets 1 + 6 + 17 + 5 + 3 = 32.
      return 1 + 3 * num_dc_groups + 17 + num_groups * number.pass + number.group;
  }
  return 0;
}

// Reads nodes in breadth-first order, with to_decode counting the nodes promised but not yet read.
// It starts at 1 for the root, grows by one at a split, shrinks by one at a leaf, and ends the
// loop at zero.
Status DecodeMaTree(const VogMemoryManager* memory_manager, BitReader* reader, MaTree* tree,
                    size_t node_limit) {
  EntropyCodeSet code;
  ContextMap context_map;
  VOG_RETURN_IF_ERROR(
      ReadEntropyCodeSet(memory_manager, reader, kNumTreeContexts, &code, &context_map));
  // A property histogram with one symbol above 0 could only give splits.
  if (code.single_symbols.size() > context_map[kPropertyContext] &&
      code.single_symbols[context_map[kPropertyContext]] > 0) {
    return VOG_FAILURE("tree code gives only splits");
  }
  const size_t limit = std::min(node_limit, kMaxMaTreeNodes);
  // At most limit + 1 nodes of at most five integers each: the LZ77 window
  // need hold no more.
  VOG_ASSIGN_OR_RETURN(SymbolReader symbols,
                       SymbolReader::Create(code, reader, 0, 5 * (uint64_t{limit} + 1)));
  auto read = [&](size_t context) {
    return symbols.ReadHybridInteger(context_map[context], reader);
  };
  tree->clear();
  size_t to_decode = 1;
  uint32_t leaf_count = 0;
  while (to_decode > 0) {
    // Tested before each node so that a truncated input ends the loop instead of feeding it more
    // splits.
    if (!reader->CheckReadsInBounds().ok()) return VOG_FAILURE("tree past the input");
    if (tree->size() > limit) return VOG_FAILURE("tree above %zu nodes", limit);
    // Symbol 0 marks a leaf; a higher symbol is the tested property plus one.
    const uint32_t p = read(kPropertyContext);
    if (p > kMaxPropertySymbol) return VOG_FAILURE("tree property %u", p - 1);
    MaTreeNode node;
    if (p > 0) {
      node.property = static_cast<int16_t>(p - 1);
      node.splitval = UnpackSigned(read(kSplitValueContext));
      // The children go behind all nodes still pending, this one included. The root has size 0 and
      // to_decode 1, so its children are 1 and 2; node 1, if a split, then gets 3 and 4.
      node.lchild = static_cast<uint32_t>(tree->size() + to_decode);
      node.rchild = node.lchild + 1;
      ++to_decode;
    } else {
      node.property = -1;
      node.predictor = read(kPredictorContext);
      if (node.predictor >= kNumModularPredictors) {
        return VOG_FAILURE("tree predictor %u", node.predictor);
      }
      node.offset = UnpackSigned(read(kOffsetContext));
      const uint32_t e = read(kMultiplierExponentContext);
      if (e > kMaxMultiplierExponent) return VOG_FAILURE("multiplier exponent %u", e);
      const uint32_t m = read(kMultiplierMantissaContext);
      // Keeps (m + 1) << e below 2^31. For e = 30 the bound is 1, so only m = 0 passes; e = 3 with
      // m = 4 gives 40.
      if (m >= (0x80000000u >> e) - 1) return VOG_FAILURE("multiplier mantissa %u", m);
      node.multiplier = (m + 1) << e;
      // A leaf has no children, so lchild holds its number in reading order instead.
      node.lchild = leaf_count++;
      --to_decode;
    }
    tree->push_back(node);
  }
  VOG_RETURN_IF_ERROR(ValidateMaTree(*tree));
  if (!symbols.CheckFinalState()) return VOG_FAILURE("tree stream final state");
  return STATUS_OK;
}

// Pass 0 checks channels whose smaller shift is at least 3 against eight times the group size;
// pass 1 checks the others against the group size itself.
Status CheckGroupChannelShifts(const ModularImage& image, const ModularChannelLimits& limits) {
  for (int pass = 0; pass < 2; ++pass) {
    const bool dc_pass = pass == 0;
    const uint64_t size_limit = dc_pass ? limits.group_dim * 8 : limits.group_dim;
    size_t c = image.nb_meta_channels;
    // Leading channels that fit in a group are passed over; checking starts at the first larger
    // one and runs to the end of the list.
    for (; c < image.channels.size(); ++c) {
      const ModularChannel& channel = image.channels[c];
      if (channel.w > limits.group_dim || channel.h > limits.group_dim) break;
    }
    for (; c < image.channels.size(); ++c) {
      const ModularChannel& channel = image.channels[c];
      if (channel.w == 0 || channel.h == 0) continue;
      const bool is_dc = std::min(channel.hshift, channel.vshift) >= 3;
      if (is_dc != dc_pass) continue;
      const int32_t shift = std::max(0, std::max(channel.hshift, channel.vshift));
      // The larger shift must leave at least one sample. With group_dim 256, a limit of 256
      // shifted by 9 is 0 and fails, while 2048 shifted by 3 is 256 and passes. Testing 64 first
      // avoids an undefined shift.
      if (shift >= 64 || (size_limit >> shift) == 0) {
        return VOG_FAILURE("channel %zu shifted beyond its group", c);
      }
    }
  }
  return STATUS_OK;
}

Status DecodeModularStream(BitReader* reader, ModularImage* image, ModularGroupHeader* header,
                           uint32_t stream_index, const ModularChannelLimits& limits,
                           const ModularGlobalCode& global, bool allow_truncated,
                           const ChannelDecodeOptions& options) {
  if (image->channels.empty()) return STATUS_OK;
  ModularGroupHeader local_header;
  if (header == nullptr) header = &local_header;
  const Status header_status = ReadBundle(reader, header);
  // With allow_truncated, a failure whose code is not positive goes on to the bounds check, which
  // can turn it into zeroed channels.
  if (!header_status.ok() && (!allow_truncated || header_status.code() > 0)) return header_status;
  if (!reader->CheckReadsInBounds().ok()) {
    // Both lists are emptied so that a later undo finds no transforms and the channels keep the
    // caller's sizes.
    header->transforms.clear();
    image->transforms.clear();
    ZeroFillChannelsFrom(image, 0);
    return STATUS_INPUT_EXHAUSTED;
  }

  // The image gets its own copy because MetaApplyTransform takes the transform by pointer; the
  // header's list stays as read.
  image->transforms = header->transforms;
  for (ModularTransform& transform : image->transforms) {
    VOG_RETURN_IF_ERROR(MetaApplyTransform(&transform, image));
  }
  VOG_RETURN_IF_ERROR(CheckGroupChannelShifts(*image, limits));

  // The channels to decode end before the first non-empty, non-meta channel
  // above the size limit. The tree's node limit counts the samples before
  // the first such channel, empty or not.
  const size_t num_channels = image->channels.size();
  // Becomes one past the last channel to decode. Empty channels are skipped before the limit test,
  // so they cannot end the range.
  size_t end = 0;
  uint64_t distance_multiplier = 0;
  bool any_to_decode = false;
  // One integer is read per sample of the decoded channels (saturating;
  // it only sizes the LZ77 window).
  uint64_t reads = 0;
  for (; end < num_channels; ++end) {
    const ModularChannel& channel = image->channels[end];
    if (channel.w == 0 || channel.h == 0) continue;
    if (IsBeyondLimits(*image, end, limits)) break;
    any_to_decode = true;
    distance_multiplier = std::max<uint64_t>(distance_multiplier, channel.w);
    // Dividing first avoids overflow in the product; h is nonzero here because empty channels were
    // skipped.
    const uint64_t area = channel.w <= kLz77WindowSize / channel.h ? channel.w * channel.h
                                                                  : kLz77WindowSize;
    reads = std::min<uint64_t>(reads + area, kLz77WindowSize);
  }
  uint64_t samples = 0;
  for (size_t c = 0; c < num_channels && !IsBeyondLimits(*image, c, limits); ++c) {
    const ModularChannel& channel = image->channels[c];
    // Saturates: the limit is at most 2^20 anyway.
    const uint64_t area = channel.h == 0 || channel.w <= kMaxLocalTreeNodes / channel.h
                              ? channel.w * channel.h
                              : kMaxLocalTreeNodes;
    samples = std::min(samples + area, kMaxLocalTreeNodes);
  }
  // Returns before any tree or code is read, so such a stream consumes only its header.
  if (!any_to_decode) return STATUS_OK;

  // Without allow_truncated, a failure from here on leaves zeros in every
  // channel not yet decoded.
  size_t zero_fill_from = 0;
  // Runs on every return below, including those inside the macros. It holds a pointer to
  // zero_fill_from, so it sees the channel reached at the time of the failure.
  struct Guard {
    ModularImage* image;
    const size_t* from;
    bool armed;
    ~Guard() {
      if (armed) ZeroFillChannelsFrom(image, *from);
    }
  } guard{image, &zero_fill_from, !allow_truncated};

  MaTree local_tree;
  EntropyCodeSet local_code;
  ContextMap local_context_map;
  const MaTree* tree = &local_tree;
  const EntropyCodeSet* code = &local_code;
  const ContextMap* context_map = &local_context_map;
  if (!header->use_global_tree) {
    // A single 100 by 100 channel gives 10000 samples and so allows 11024 nodes.
    const size_t node_limit = static_cast<size_t>(std::min<uint64_t>(1024 + samples, kMaxLocalTreeNodes));
    VOG_RETURN_IF_ERROR(DecodeMaTree(image->memory_manager, reader, &local_tree, node_limit));
    VOG_RETURN_IF_ERROR(ReadEntropyCodeSet(image->memory_manager, reader,
                                           (local_tree.size() + 1) / 2, &local_code,
                                           &local_context_map));
  } else {
    if (global.tree == nullptr || global.code == nullptr || global.context_map == nullptr ||
        global.tree->empty()) {
      return VOG_FAILURE("stream wants a global tree that is absent");
    }
    tree = global.tree;
    code = global.code;
    context_map = global.context_map;
  }
  VOG_ASSIGN_OR_RETURN(SymbolReader symbols,
                       SymbolReader::Create(*code, reader, distance_multiplier, reads));
  MaTreeLookupTable table = {};

  // Channels resolve the channel-index splits alike when the same number of
  // those split values lies below their index: they share one flat tree.
  std::vector<int32_t> channel_splits;
  for (const MaTreeNode& node : *tree) {
    // Property 0 is the channel index.
    if (node.property == 0) channel_splits.push_back(node.splitval);
  }
  std::sort(channel_splits.begin(), channel_splits.end());
  channel_splits.erase(std::unique(channel_splits.begin(), channel_splits.end()),
                       channel_splits.end());
  FlatMaTree flat;
  // No real interval has this value, so the first non-empty channel builds the flat tree.
  size_t flat_interval = SIZE_MAX;

  for (size_t c = 0; c < end; ++c) {
    zero_fill_from = c;
    const ModularChannel& channel = image->channels[c];
    if (channel.w == 0 || channel.h == 0) continue;
    // Channel indices fit in 32 bits: channel lists are far shorter.
    const int32_t index = static_cast<int32_t>(c);
    // Counts the split values strictly below the index. With splits 0 and 2, channel 0 falls in
    // interval 0, channels 1 and 2 in interval 1, and channel 3 in interval 2.
    const size_t interval = static_cast<size_t>(
        std::lower_bound(channel_splits.begin(), channel_splits.end(), index) -
        channel_splits.begin());
    if (interval != flat_interval) {
      VOG_RETURN_IF_ERROR(PrepareChannelTree(*tree, *context_map, c, stream_index, &flat));
      flat_interval = interval;
    }
    // The symbol reader carries over from channel to channel, so channels must be decoded in list
    // order.
    VOG_RETURN_IF_ERROR(DecodeModularChannelWithTree(&symbols, reader, flat, header->wp_header, c,
                                                     stream_index, &table, image, options));
    if (!reader->CheckReadsInBounds().ok()) {
      // The channel just read ran past the input: it is incomplete.
      if (allow_truncated) return STATUS_INPUT_EXHAUSTED;
      return VOG_FAILURE("channel %zu past the input", c);
    }
  }
  // Disarmed before the final state check, so a failure there leaves the decoded samples in place.
  guard.armed = false;
  if (!symbols.CheckFinalState()) return VOG_FAILURE("stream final state");
  return STATUS_OK;
}

Status DecodeModularImage(BitReader* reader, ModularImage* image, ModularGroupHeader* header,
                          uint32_t stream_index, const ModularChannelLimits& limits,
                          bool undo_transforms, const ModularGlobalCode& global,
                          bool allow_truncated, const ChannelDecodeOptions& options) {
  // Recorded before decoding because meta-applying the transforms can change the channel list.
  std::vector<std::pair<uint64_t, uint64_t>> sizes;
  sizes.reserve(image->channels.size());
  for (const ModularChannel& channel : image->channels) sizes.emplace_back(channel.w, channel.h);
  ModularGroupHeader local_header;
  // The header is supplied here even when the caller passes none, since the undo step needs the
  // wp_header that was read.
  if (header == nullptr) header = &local_header;
  const Status result = DecodeModularStream(reader, image, header, stream_index, limits, global,
                                            allow_truncated, options);
  // Exhausted input that the caller allows still goes through the undo step, so a partial image
  // comes back in the caller's layout.
  if (!result.ok() && !(allow_truncated && result.IsInputExhausted())) return result;
  if (undo_transforms) {
    VOG_RETURN_IF_ERROR(UndoModularTransforms(image, header->wp_header, nullptr));
    if (image->channels.size() != sizes.size()) return VOG_FAILURE("channel count changed");
    for (size_t c = 0; c < sizes.size(); ++c) {
      if (image->channels[c].w != sizes[c].first || image->channels[c].h != sizes[c].second) {
        return VOG_FAILURE("channel %zu size changed", c);
      }
    }
  }
  // Still reports exhausted input after a successful undo, which lets the caller tell a partial
  // image from a full one.
  return result;
}

}  // namespace vog
