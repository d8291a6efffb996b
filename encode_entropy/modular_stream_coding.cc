// SPDX-License-Identifier: BSD-3-Clause
// The frame-wide MA tree of the modular encoder (given, predefined, or
// learned per range of streams), every stream's tokens under it, and the
// writers of the global section and of each stream.
#include <algorithm>
#include <mutex>
#include <tuple>
#include <utility>

#include "core/fields.h"
#include "core/huge_pages.h"
#include "encode_entropy/fixed_ma_tree.h"
#include "encode_entropy/modular_entropy_options.h"
#include "encode_entropy/modular_group_encode.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encode_entropy/tree_learning.h"

namespace vog {
namespace {

constexpr size_t kNumTreeContexts = 6;
// Statistics layers of the global tree and of the stream code.
constexpr size_t kTreeLayer = 6;
constexpr size_t kStreamCodeLayer = 7;
// The decoder's bound on the frame's tree: this plus 1024.
constexpr uint64_t kMaxGlobalTreeSamples = 4193280;

bool HasSamples(const ModularImage& image) {
  for (const ModularChannel& channel : image.channels) {
    if (channel.w != 0 && channel.h != 0) return true;
  }
  return false;
}

MaTreeNode StreamSplit(int32_t value) {
  MaTreeNode node;
  node.property = 1;
  node.splitval = value;
  node.predictor = 0;
  return node;
}

}  // namespace

Status LearnTreeOverStreams(const std::vector<MaTree>& range_trees,
                            const std::vector<uint64_t>& boundaries, size_t a, size_t b,
                            MaTree* output) {
  if (a >= b || range_trees.size() < b || boundaries.size() != range_trees.size() + 1) {
    return VOG_FAILURE("tree ranges %zu..%zu of %zu", a, b, range_trees.size());
  }
  if (b == a + 1) {
    const uint32_t offset = static_cast<uint32_t>(output->size());
    for (MaTreeNode node : range_trees[a]) {
      if (node.property >= 0) {
        node.lchild += offset;
        node.rchild += offset;
      }
      output->push_back(node);
    }
    return STATUS_OK;
  }
  const size_t m = (a + b) / 2;
  const size_t split = output->size();
  output->push_back(StreamSplit(static_cast<int32_t>(boundaries[m]) - 1));
  // Streams above the split (the later ranges) go left, to the next node.
  (*output)[split].lchild = static_cast<uint32_t>(output->size());
  VOG_RETURN_IF_ERROR(LearnTreeOverStreams(range_trees, boundaries, m, b, output));
  (*output)[split].rchild = static_cast<uint32_t>(output->size());
  return LearnTreeOverStreams(range_trees, boundaries, a, m, output);
}

bool UsesGlobalTree(const ModularParams& params, bool chunked) {
  if (chunked) return false;
  return !(params.speed_tier >= 1 && params.IsLossless() && params.responsive == 0 &&
           params.custom_fixed_tree.empty());
}

size_t ModularStreamEncoder::GlobalTreeNodeLimit() const {
  const uint64_t samples = frame_grid.xsize * frame_grid.ysize;
  const uint64_t scaled = frame_channels == 0 || samples <= kMaxGlobalTreeSamples * 16 / frame_channels
                              ? samples * frame_channels / 16
                              : kMaxGlobalTreeSamples;
  return static_cast<size_t>(std::min(scaled, kMaxGlobalTreeSamples) + 1024);
}

std::vector<MultiplierRecord> ModularStreamEncoder::CollectMultiplierRecords() const {
  std::vector<MultiplierRecord> records;
  if (channel_quantizers.empty()) return records;
  for (size_t stream = 0; stream < stream_images.size(); ++stream) {
    if (stream != 0 && stream_channels[stream].empty()) continue;
    const ModularImage& image = stream_images[stream];
    const uint64_t max_size = stream_settings[stream].max_channel_size;
    for (size_t j = image.nb_meta_channels; j < image.channels.size(); ++j) {
      const ModularChannel& channel = image.channels[j];
      if (channel.w > max_size || channel.h > max_size) continue;
      size_t global_index = j;
      if (stream != 0) {
        const size_t k = j - image.nb_meta_channels;
        if (k >= stream_channels[stream].size()) continue;
        global_index = stream_channels[stream][k];
      }
      if (global_index >= channel_quantizers.size()) continue;
      const uint32_t multiplier = channel_quantizers[global_index];
      if (!records.empty() && records.back().stream_begin == stream &&
          records.back().multiplier == multiplier) {
        records.back().channel_end = static_cast<uint32_t>(j + 1);
      } else {
        MultiplierRecord record;
        record.channel_begin = static_cast<uint32_t>(j);
        record.channel_end = static_cast<uint32_t>(j + 1);
        record.stream_begin = static_cast<uint32_t>(stream);
        record.stream_end = static_cast<uint32_t>(stream + 1);
        record.multiplier = multiplier;
        records.push_back(record);
      }
    }
  }
  std::sort(records.begin(), records.end(), [](const MultiplierRecord& a, const MultiplierRecord& b) {
    return std::make_tuple(a.channel_begin, a.channel_end, a.stream_begin, a.stream_end,
                           a.multiplier) < std::make_tuple(b.channel_begin, b.channel_end,
                                                            b.stream_begin, b.stream_end,
                                                            b.multiplier);
  });
  // Neighbours of one channel range and multiplier whose streams follow on
  // become one record.
  std::vector<MultiplierRecord> merged;
  for (const MultiplierRecord& record : records) {
    if (!merged.empty()) {
      MultiplierRecord& last = merged.back();
      if (last.channel_begin == record.channel_begin && last.channel_end == record.channel_end &&
          last.multiplier == record.multiplier && record.stream_begin == last.stream_end) {
        last.stream_end = record.stream_end;
        continue;
      }
    }
    merged.push_back(record);
  }
  return merged;
}

MaTree ModularStreamEncoder::PredefinedGlobalTree() const {
  uint64_t pixels = 0;
  int32_t bit_depth = 0;
  for (const ModularImage& image : stream_images) {
    for (const ModularChannel& channel : image.channels) pixels += channel.w * channel.h;
    if (!image.channels.empty()) bit_depth = std::max(bit_depth, image.bitdepth);
  }
  if (params.speed_tier == 7 || params.speed_tier == 8) {
    return MakeFixedMaTree(params.speed_tier == 7 ? 5 : 6, pixels, bit_depth,
                           stream_settings[0].max_previous_channels);
  }
  MaTreeNode leaf;
  leaf.predictor = kPredictGradient;
  return {leaf};
}

Status ModularStreamEncoder::LearnRangeTree(size_t first, size_t end,
                                            const std::vector<MultiplierRecord>& records,
                                            const TreeLimits& limits,
                                            const ParallelRunnerHandle* pool,
                                            MaTree* tree) const {
  // The range from its first to its last stream with samples.
  while (first < end && !HasSamples(stream_images[first])) ++first;
  while (end > first && !HasSamples(stream_images[end - 1])) --end;
  if (first >= end) return VOG_FAILURE("range without samples");
  const ModularEncodingSettings& settings = stream_settings[first];
  uint64_t range_pixels = 0;
  size_t max_channels = 0;
  for (size_t s = first; s < end; ++s) {
    for (const ModularChannel& channel : stream_images[s].channels) {
      range_pixels += channel.w * channel.h;
    }
    max_channels = std::max(max_channels, stream_images[s].channels.size());
  }
  if (settings.tree_kind != 1) {
    *tree = MakeFixedMaTree(settings.tree_kind, range_pixels, 8, 0);
    return STATUS_OK;
  }
  TreeSampleStore store;
  VOG_RETURN_IF_ERROR(ChoosePredictorSet(&store, settings.predictor == -1
                                                     ? static_cast<int32_t>(kPredictGradient)
                                                     : settings.predictor,
                                         settings.tree_mode));
  VOG_RETURN_IF_ERROR(ChoosePropertySet(&store, settings.split_properties, settings.tree_mode));
  ThresholdSamples samples;
  for (size_t s = first; s < end; ++s) {
    SamplePixelsForThresholds(stream_images[s], stream_settings[s], static_cast<uint32_t>(s),
                              &samples);
  }
  StaticPropertyRange ranges;
  ranges.lower[0] = 0;
  ranges.upper[0] = static_cast<uint32_t>(max_channels);
  ranges.lower[1] = static_cast<uint32_t>(first);
  ranges.upper[1] = static_cast<uint32_t>(end);
  ChoosePropertyThresholds(&store, ranges, records, samples, settings.max_property_values);
  // Every stream gathers its samples into a store of its own, one task each;
  // the stores join in stream order as soon as every earlier one has, so
  // that only the stores of streams still running (or finished ahead of an
  // earlier one) are held beside the joined one, not all of them at once.
  // The pixel total is what one pass over the streams in order would count:
  // the range's first stream starts it at its coded pixel count (at least 1,
  // also when the stream codes no channel, as the global stream of a frame
  // of several groups), and every stream adds the pixels it visits (each
  // stream's own count starts at 1, so that it only adds).
  const size_t num_streams = end - first;
  std::vector<TreeSampleStore> stores(num_streams, store);
  // The joined store takes room for every sample the streams may give at
  // once, instead of growing by copies of itself of up to twice its size.
  uint64_t bound = 0;
  for (size_t s = first; s < end; ++s) {
    bound += TreeSampleBound(stream_images[s], stream_settings[s]);
  }
  store.ReserveColumns(static_cast<size_t>(bound));
  std::vector<uint64_t> visited(num_streams, 1);
  std::vector<char> gathered(num_streams, 0);
  size_t next_to_join = 0;
  std::mutex join_mutex;
  VOG_RETURN_IF_ERROR(RunTasksOrInline(
      pool, static_cast<uint32_t>(num_streams), [](size_t) -> Status { return STATUS_OK; },
      [&](uint32_t i, size_t) -> Status {
        const size_t s = first + i;
        ModularGroupTargets targets;
        targets.stream_id = static_cast<uint32_t>(s);
        targets.samples = &stores[i];
        targets.pixel_total = &visited[i];
        VOG_RETURN_IF_ERROR(CompressModularGroup(stream_images[s], stream_settings[s], targets));
        // No more samples come: a store waiting for an earlier one to join
        // holds its samples only.
        stores[i].ReleaseHashTable();
        std::lock_guard<std::mutex> lock(join_mutex);
        gathered[i] = 1;
        for (; next_to_join < num_streams && gathered[next_to_join]; ++next_to_join) {
          VOG_RETURN_IF_ERROR(store.Append(&stores[next_to_join]));
        }
        return STATUS_OK;
      }));
  if (next_to_join != num_streams) return VOG_FAILURE("tree samples of a stream not joined");
  uint64_t total = 0;
  for (size_t i = 0; i < num_streams; ++i) {
    const size_t s = first + i;
    const uint64_t coded = CodedPixelCount(stream_images[s], stream_settings[s].max_channel_size);
    if (i == 0) total = std::max<uint64_t>(coded, 1);
    total += visited[i] - 1;
  }
  VOG_ASSIGN_OR_RETURN(*tree,
                       LearnMaTree(&store, total, settings, records, ranges, limits, pool));
  return STATUS_OK;
}

Status ModularStreamEncoder::LearnGlobalTree(const std::vector<MultiplierRecord>& records,
                                             size_t node_limit, const ParallelRunnerHandle* pool,
                                             bool* learned) {
  *learned = false;
  const size_t num_streams = stream_images.size();
  // One tree per range of streams between tree splits that has samples.
  std::vector<uint64_t> boundaries;
  for (size_t r = 0; r + 1 < tree_splits.size(); ++r) {
    bool counts = false;
    for (uint64_t s = tree_splits[r]; s < tree_splits[r + 1] && s < num_streams && !counts; ++s) {
      counts = HasSamples(stream_images[s]);
    }
    if (counts) boundaries.push_back(tree_splits[r]);
  }
  if (boundaries.empty()) return STATUS_OK;
  boundaries.push_back(tree_splits.back());
  const size_t num_ranges = boundaries.size() - 1;
  // Every range tree keeps to its share of the decoder's node limit.
  TreeLimits limits;
  limits.max_nodes = std::max<size_t>((node_limit - (num_ranges - 1)) / num_ranges, 1);
  std::vector<MaTree> range_trees(num_ranges);
  auto learn = [&](size_t r, const ParallelRunnerHandle* range_pool) -> Status {
    return LearnRangeTree(static_cast<size_t>(boundaries[r]),
                          static_cast<size_t>(std::min<uint64_t>(boundaries[r + 1], num_streams)),
                          records, limits, range_pool, &range_trees[r]);
  };
  // Several ranges learn at once, each on one thread; a single range (every
  // modular frame) spreads its streams over the runner instead.
  if (num_ranges == 1) {
    VOG_RETURN_IF_ERROR(learn(0, pool));
  } else {
    VOG_RETURN_IF_ERROR(RunTasksOrInline(
        pool, static_cast<uint32_t>(num_ranges), [](size_t) -> Status { return STATUS_OK; },
        [&](uint32_t r, size_t) -> Status { return learn(r, nullptr); }));
  }
  *learned = true;
  return LearnTreeOverStreams(range_trees, boundaries, 0, num_ranges, &global_tree);
}

Status ModularStreamEncoder::BuildGlobalTree(const ParallelRunnerHandle* pool) {
  // Channels and streams sharing a quantisation step (lossy coding).
  const std::vector<MultiplierRecord> records = CollectMultiplierRecords();
  const size_t node_limit = GlobalTreeNodeLimit();
  global_tree.clear();
  tree_tokens.clear();
  if (!params.custom_fixed_tree.empty()) {
    global_tree = params.custom_fixed_tree;
  } else if (modular_frame && params.speed_tier >= 7) {
    global_tree = PredefinedGlobalTree();
  } else {
    bool learned = false;
    VOG_RETURN_IF_ERROR(LearnGlobalTree(records, node_limit, pool, &learned));
    // Without samples there is no tree: the global section says so.
    if (!learned) return STATUS_OK;
  }
  // The tree as the decoder rebuilds it from its tokens.
  tree_tokens.assign(1, TokenStream(memory_manager));
  MaTree decoded;
  VOG_RETURN_IF_ERROR(MakeTreeTokens(global_tree, node_limit, &tree_tokens[0], &decoded));
  if (decoded.size() != global_tree.size()) return VOG_FAILURE("tree lost nodes");
  global_tree = std::move(decoded);
  return STATUS_OK;
}

Status ModularStreamEncoder::TokenizeStreams(const ParallelRunnerHandle* pool) {
  const size_t num_streams = stream_images.size();
  group_headers.assign(num_streams, ModularGroupHeader());
  stream_tokens.assign(num_streams, TokenStream(memory_manager));
  stream_widths.assign(num_streams, 0);
  return RunTasksOrInline(
      pool, static_cast<uint32_t>(num_streams), [](size_t) -> Status { return STATUS_OK; },
      [&](uint32_t i, size_t) -> Status {
        ModularGroupTargets targets;
        targets.stream_id = i;
        targets.tree = &global_tree;
        targets.header = &group_headers[i];
        targets.tokens = &stream_tokens[i];
        targets.width = &stream_widths[i];
        VOG_RETURN_IF_ERROR(CompressModularGroup(stream_images[i], stream_settings[i], targets));
        // The stream's samples are not read after its tokens (its sections
        // read only the channels' shapes): their memory goes back.
        for (ModularChannel& channel : stream_images[i].channels) {
          ImagePlane& plane = channel.plane;
          if (plane.HasStorage()) {
            ReleasePages(plane.ByteRow(0), plane.allocated_ysize() * plane.bytes_per_row());
          }
        }
        return STATUS_OK;
      });
}

Status ModularStreamEncoder::WriteGlobalSection(bool streaming, BitWriter* writer,
                                                EncoderStats* stats,
                                                const ParallelRunnerHandle* pool) {
  const bool has_tree = !tree_tokens.empty() && !tree_tokens[0].empty();
  VOG_RETURN_IF_ERROR(writer->WriteBounded(1, kTreeLayer, stats, [&]() -> Status {
    writer->Write(1, has_tree ? 1 : 0);
    return STATUS_OK;
  }));
  if (!has_tree) return STATUS_OK;
  EntropyEncodingOptions options = MakeModularEntropyOptions(params, extra_dc_precision, streaming);
  EntropyEncodingTables tree_code;
  std::vector<uint8_t> tree_context_map;
  VOG_RETURN_IF_ERROR(BuildEntropyCode(memory_manager, options, kNumTreeContexts, &tree_tokens,
                                       &tree_code, &tree_context_map, writer, kTreeLayer, stats)
                          .status());
  VOG_RETURN_IF_ERROR(
      EmitTokenStream(tree_tokens[0], tree_code, tree_context_map, 0, writer, kTreeLayer, stats));
  options.streaming = streaming;
  options.add_missing_symbols = streaming;
  options.image_widths = stream_widths;
  stream_code = EntropyEncodingTables();
  stream_context_map.clear();
  return BuildEntropyCode(memory_manager, options, (global_tree.size() + 1) / 2, &stream_tokens,
                          &stream_code, &stream_context_map, writer, kStreamCodeLayer, stats,
                          pool)
      .status();
}

Status ModularStreamEncoder::WriteStream(BitWriter* writer, EncoderStats* stats, size_t layer,
                                         const ModularStreamNumber& number,
                                         TokenStream* token_storage) {
  const uint32_t index = StreamIndex(number);
  if (index >= stream_images.size()) return VOG_FAILURE("stream %u outside the frame", index);
  const ModularImage& image = stream_images[index];
  if (image.channels.empty()) return STATUS_OK;
  const ModularEncodingSettings& settings = stream_settings[index];
  if (stream_tokens.empty()) {
    ModularGroupTargets targets;
    targets.writer = writer;
    targets.stats = stats;
    targets.layer = layer;
    targets.stream_id = index;
    targets.token_storage = token_storage;
    return CompressModularGroup(image, settings, targets);
  }
  if (index >= stream_tokens.size() || index >= group_headers.size()) {
    return VOG_FAILURE("stream %u was not tokenized", index);
  }
  VOG_RETURN_IF_ERROR(WriteBundle(&group_headers[index], writer, layer, stats));
  // The decoder reads no tokens, not even the code's final state, for a
  // stream whose channels it does not decode.
  if (!HasCodedChannels(image, settings.max_channel_size)) return STATUS_OK;
  return EmitTokenStream(stream_tokens[index], stream_code, stream_context_map, 0, writer, layer,
                         stats);
}

}  // namespace vog
