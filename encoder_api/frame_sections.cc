// SPDX-License-Identifier: BSD-3-Clause
// The sections of a frame encoded from its pass state and modular streams.
#include "encoder_api/frame_sections.h"

#include <algorithm>
#include <utility>

#include "core/fields.h"
#include "core/log2.h"
#include "decode/ac_context.h"
#include "decode/modular_decode.h"
#include "decode/quantizer.h"
#include "encode_entropy/coefficient_order_writer.h"
#include "encode_entropy/context_map_writer.h"
#include "encode_lossy/colour_correlation_writer.h"
#include "encode_lossy/dequant_table_writer.h"
#include "encode_lossy/frame_coefficients.h"
#include "encode_lossy/noise_curve.h"
#include "encode_lossy/patch_set_writer.h"
#include "encode_lossy/spline_coding.h"

namespace vog {
namespace {

// Statistics layers of the parts of the sections.
constexpr size_t kLayerPatches = 2;
// Takes the DC quant weights, the quantizer parameters and the dequantization matrices together,
// so their bits can't be told apart in the statistics.
constexpr size_t kLayerQuant = 5;
constexpr size_t kLayerGlobalStream = 7;
constexpr size_t kLayerDc = 8;
constexpr size_t kLayerModularDc = 9;
constexpr size_t kLayerAcMetadata = 10;
constexpr size_t kLayerOrders = 11;
// Besides the histograms, this layer takes the histogram-set numbers and the zero padding at the
// end of sections.
constexpr size_t kLayerAcHistograms = 12;
constexpr size_t kLayerAcTokens = 13;
constexpr size_t kLayerModularAc = 14;

// The custom-order mask of a pass, as the AC global section codes it.
constexpr U32Distributions kUsedOrderDistributions(Val(0x5F), Val(0x13), Val(0), Bits(13));

// One statistics record per thread of a parallel loop, merged into the
// caller's when the loop is done.
class ThreadStats {
 public:
  explicit ThreadStats(EncoderStats* target) : target_(target) {}
  // Merges what is still held, so the counts also reach the target when a failed step makes the
  // owning function return early.
  ~ThreadStats() { Resize(0); }
  // Shrinking merges the records cut from the back into the target, and growing appends empty
  // ones. Records that survive keep their counts, so one object can serve two loops in turn. It
  // moves and frees records, so it must not run while a task holds a pointer from Get.
  void Resize(size_t n) {
    if (target_ == nullptr) return;
    while (records_.size() > n) {
      target_->Merge(records_.back());
      records_.pop_back();
    }
    records_.resize(n);
  }
  // Null when no statistics are wanted. Otherwise `thread` must be below the size last passed to
  // Resize, and the pointer holds only until the next Resize.
  EncoderStats* Get(size_t thread) {
    return target_ == nullptr ? nullptr : &records_[thread];
  }

 private:
  EncoderStats* target_;
  std::vector<EncoderStats> records_;
};

Status WriteBits(BitWriter* writer, size_t count, uint64_t value, size_t layer,
                 EncoderStats* stats) {
  // A count of zero is normal: it comes from CeilLog2(1) when there is only one possible value,
  // and then nothing is written.
  if (count == 0) return STATUS_OK;
  return writer->WriteBounded(count, layer, stats, [&]() -> Status {
    writer->Write(count, value);
    return STATUS_OK;
  });
}

ModularStreamNumber StreamNumber(ModularStreamKind kind, uint64_t group, uint64_t pass = 0) {
  ModularStreamNumber number;
  number.kind = kind;
  number.group = static_cast<uint32_t>(group);
  number.pass = static_cast<uint32_t>(pass);
  return number;
}

// A section writer keeps room for the worst case of what it wrote: a
// finished section moves to storage of its own size.
Status FinishSection(const VogMemoryManager* manager, BitWriter* writer, EncoderStats* stats) {
  // The padding comes first because the copy below appends whole bytes.
  VOG_RETURN_IF_ERROR(writer->ZeroPadToByte(kLayerAcHistograms, stats));
  BitWriter compact(manager);
  VOG_RETURN_IF_ERROR(compact.AppendByteAligned({writer}));
  *writer = std::move(compact);
  return STATUS_OK;
}

// The frame-wide side information of a VarDCT frame: quantizer, block
// context map and the DC part of the chroma-from-luma map.
Status WriteDcGlobal(EncoderPassState* state, BitWriter* writer, EncoderStats* stats) {
  // The order of the three parts is part of the format: quantizer, block context map, then the
  // colour correlation header. The caller has already written the DC quant weights before them.
  QuantizerParameters quantizer = QuantizerParameters::FromQuantizer(state->quantizer);
  VOG_RETURN_IF_ERROR(WriteBundle(&quantizer, writer, kLayerQuant, stats));
  const BlockContextMap& map = state->block_context_map;
  VOG_RETURN_IF_ERROR(WriteBlockContextMap(map.dc_thresholds, map.quant_thresholds,
                                           map.context_map, map.num_contexts, writer, stats));
  return WriteColourCorrelationHeader(state->cmap, writer, kLayerDc, stats);
}

// The stream index of each quant-table kind's raw table.
void QuantTableStreamIds(const ModularStreamEncoder& encoder, uint32_t ids[kNumQuantKinds]) {
  for (size_t k = 0; k < kNumQuantKinds; ++k) {
    ModularStreamNumber number;
    number.kind = ModularStreamKind::kQuantTable;
    number.table = static_cast<uint32_t>(k);
    ids[k] = encoder.StreamIndex(number);
  }
}

// The order kinds of pass `p` whose custom orders follow, and those orders.
Status WriteUsedOrders(const EncoderPassState& state, uint64_t p, BitWriter* writer,
                       EncoderStats* stats) {
  const uint32_t used = state.used_orders[p];
  // 15 bits bound the longest form: 13 raw bits and the 2 bits that select one of the four
  // distributions. The masks 0x5F, 0x13 and 0 need the selector alone.
  VOG_RETURN_IF_ERROR(writer->WriteBounded(15, kLayerOrders, stats, [&]() -> Status {
    return WriteU32(kUsedOrderDistributions, used, writer);
  }));
  // The orders of all passes lie in one array, `coefficient_order_size` entries per pass, so pass
  // `p` starts at `p` times that size.
  return WriteCoefficientOrders(
      used, state.coefficient_orders.data() + p * state.coefficient_order_size, writer,
      kLayerOrders, stats);
}

// Renumbers the histograms of `tables` in the order in which `map` first
// names them, dropping those it never names.
Status CompactEntropyCode(std::vector<uint8_t>* map, EntropyEncodingTables* tables) {
  // With four histograms and the map {2, 0, 2, 3}, `order` becomes {2, 0, 3} and the map {0, 1, 0,
  // 2}; histogram 1 is dropped. The codes, configurations and prewritten histograms are then
  // gathered in `order`, so the three lists stay parallel to the new numbers.
  const size_t count = tables->codes.size();
  if (tables->prewritten.size() != count || tables->configs.size() < count) {
    return VOG_FAILURE("streamed code of %zu histograms, %zu written", count,
                       tables->prewritten.size());
  }
  std::vector<int32_t> renumbered(count, -1);
  std::vector<size_t> order;
  for (uint8_t& h : *map) {
    // Checked before `h` is used as an index into `renumbered`, which has `count` entries.
    if (h >= count) return VOG_FAILURE("context map names histogram %u of %zu", h, count);
    if (renumbered[h] < 0) {
      renumbered[h] = static_cast<int32_t>(order.size());
      order.push_back(h);
    }
    // The new number fits a byte: map entries are bytes, so at most 256 histograms can be named
    // and the highest new number is 255.
    h = static_cast<uint8_t>(renumbered[h]);
  }
  // Only the members copied here survive; a member added to the tables that must outlast the
  // renumbering has to be carried over too.
  EntropyEncodingTables compact;
  compact.use_prefix_code = tables->use_prefix_code;
  compact.lz77 = tables->lz77;
  compact.distance_context = tables->distance_context;
  for (size_t h : order) {
    // Moving is sound because `order` holds a histogram only once.
    compact.codes.push_back(std::move(tables->codes[h]));
    compact.configs.push_back(tables->configs[h]);
    compact.prewritten.push_back(std::move(tables->prewritten[h]));
  }
  *tables = std::move(compact);
  return STATUS_OK;
}

}  // namespace

Status WriteChunkedAcGlobal(EncoderPassState* state, ModularStreamEncoder* encoder,
                            uint64_t num_groups, BitWriter* writer, EncoderStats* stats) {
  // The frame's tables: every kind the library does not know is stated,
  // as in every chunk's transforms.
  uint32_t stream_ids[kNumQuantKinds];
  QuantTableStreamIds(*encoder, stream_ids);
  VOG_RETURN_IF_ERROR(WriteDequantMatrices(state->memory_manager, state->dequant, stream_ids,
                                           writer, kLayerQuant, stats, encoder));
  // The bounds keep the field below valid: the number of sets is stored less one, so zero would
  // wrap around, and more sets than groups might not fit. For 10 groups the field has 4 bits, and
  // 3 sets are stored as 2.
  if (num_groups < 2 || state->num_histograms < 1 || state->num_histograms > num_groups) {
    return VOG_FAILURE("%llu histogram sets for %llu groups",
                       static_cast<unsigned long long>(state->num_histograms),
                       static_cast<unsigned long long>(num_groups));
  }
  VOG_RETURN_IF_ERROR(WriteBits(writer, CeilLog2(num_groups), state->num_histograms - 1,
                                kLayerAcHistograms, stats));
  for (uint64_t p = 0; p < state->pass_tokens.size(); ++p) {
    VOG_RETURN_IF_ERROR(WriteUsedOrders(*state, p, writer, stats));
    PassTokenData& pass = state->pass_tokens[p];
    // Changes the pass state in place. Tokens the chunks have already written stay decodable,
    // because a context still leads to the same code and only that code's number changes.
    VOG_RETURN_IF_ERROR(CompactEntropyCode(&pass.context_map, &pass.codes));
    VOG_RETURN_IF_ERROR(
        WriteEntropyCodeHeader(pass.context_map, pass.codes, writer, kLayerAcHistograms, stats));
  }
  return writer->ZeroPadToByte(kLayerAcHistograms, stats);
}

EntropyEncodingOptions AcEntropyOptions(int32_t speed_tier, uint64_t decoding_speed) {
  EntropyEncodingOptions options;
  // Tiers up to 1 take the most thorough search. Tier 2 keeps the wider ANS shift search but drops
  // the integer and run-length searches, tiers 3 to 7 also drop the shift search to 1, and from 8
  // on clustering falls to 0.
  if (speed_tier <= 1) {
    options.clustering = 2;
    options.hybrid_integer_method = kHybridIntegerFullSearch;
    options.lz77_method = kLz77RunLength;
    options.ans_shift_search = 2;
  } else {
    options.clustering = speed_tier >= 8 ? 0 : 1;
    options.hybrid_integer_method = kHybridIntegerKeep;
    options.lz77_method = kLz77None;
    options.ans_shift_search = speed_tier == 2 ? 2 : 1;
  }
  if (decoding_speed != 0) options.max_histograms = 6;
  return options;
}

size_t NumFrameSections(const FrameHeader& header, const EncoderPassState& state) {
  const FrameGrid& grid = state.frame_grid;
  const uint64_t passes = header.passes.num_passes;
  // A streamed chunk keeps separate sections even with one group and one pass, since its parts are
  // placed among those of the other chunks.
  if (!state.streaming_mode && grid.num_groups == 1 && passes == 1) return 1;
  // The 2 stands for DC global and AC global. With 1 DC group, 10 groups and 3 passes this gives 1
  // + 2 + 30 = 33 sections.
  return static_cast<size_t>(grid.num_dc_groups + 2 + passes * grid.num_groups);
}

Status WriteFrameSections(const FrameHeader& header, EncoderPassState* state,
                          ModularStreamEncoder* encoder, const ParallelRunnerHandle& pool,
                          std::vector<BitWriter>* writers, EncoderStats* stats) {
  if (!writers->empty()) return VOG_FAILURE("section writers already filled");
  const VogMemoryManager* manager = state->memory_manager;
  const FrameGrid& grid = state->frame_grid;
  const bool vardct = !header.IsModular();
  const bool streaming = state->streaming_mode;
  const uint64_t num_dc = grid.num_dc_groups, num_groups = grid.num_groups;
  const uint64_t num_passes = header.passes.num_passes;
  const size_t num_sections = NumFrameSections(header, *state);
  const bool single = num_sections == 1;
  writers->reserve(num_sections);
  // All writers exist before the tasks start, so the vector doesn't reallocate while tasks hold
  // pointers into it.
  for (size_t i = 0; i < num_sections; ++i) writers->emplace_back(manager);
  // Maps a section's canonical index to its writer. In a one-section frame each index leads to
  // writer 0, so the parts follow one another there in the order the code below writes them.
  auto writer = [&](uint64_t index) -> BitWriter* {
    return &(*writers)[single ? 0 : static_cast<size_t>(index)];
  };
  // Does nothing for a one-section frame, whose parts must join without padding between them; that
  // writer is padded once at the end.
  auto finish = [&](uint64_t index, EncoderStats* s) -> Status {
    return single ? STATUS_OK : FinishSection(manager, writer(index), s);
  };
  // A chunk's frame-wide DC group number is the single `dc_group_index`, so a second DC group
  // would have no number of its own.
  if (streaming && num_dc != 1) return VOG_FAILURE("a chunk of %llu DC groups",
                                                   static_cast<unsigned long long>(num_dc));

  // DC global.
  if (state->initialize_global_state) {
    BitWriter* w = writer(0);
    if ((header.flags & kFrameFlagPatches) != 0) {
      VOG_RETURN_IF_ERROR(WritePatchSet(state->patches, w, kLayerPatches, stats));
    }
    // Splines, then the noise curve, in the order the decoder reads them.
    constexpr size_t kLayerSplines = 3, kLayerNoise = 4;
    if ((header.flags & kFrameFlagSplines) != 0) {
      VOG_RETURN_IF_ERROR(WriteFrameSplines(state->splines, grid.xsize * grid.ysize, w,
                                            kLayerSplines, stats));
    }
    if ((header.flags & kFrameFlagNoise) != 0) {
      VOG_RETURN_IF_ERROR(WriteNoiseCurve(state->noise, w, kLayerNoise, stats));
    }
    VOG_RETURN_IF_ERROR(WriteDcQuantWeights(state->dequant, w, kLayerQuant, stats));
    if (vardct) VOG_RETURN_IF_ERROR(WriteDcGlobal(state, w, stats));
    // The global section comes before the global stream, and both before any group's stream.
    VOG_RETURN_IF_ERROR(encoder->WriteGlobalSection(streaming, w, stats));
    VOG_RETURN_IF_ERROR(encoder->WriteStream(w, stats, kLayerGlobalStream, ModularStreamNumber()));
    VOG_RETURN_IF_ERROR(finish(0, stats));
  }

  // DC groups.
  ThreadStats thread_stats(stats);
  auto write_dc_group = [&](uint64_t d, EncoderStats* s) -> Status {
    BitWriter* w = writer(1 + d);
    // `d` counts within this chunk and picks the writer and the block rectangle; `index` counts
    // within the whole frame and picks the stream and the encoder's per-group data. They differ
    // only when streaming.
    const uint64_t index = streaming ? state->dc_group_index : d;
    // A frame that takes its DC from a separate DC frame writes neither the precision nor the DC
    // stream here.
    if (vardct && (header.flags & kFrameFlagUseLfFrame) == 0) {
      if (index >= encoder->extra_dc_precision.size()) return VOG_FAILURE("DC group %llu",
                                                            static_cast<unsigned long long>(index));
      VOG_RETURN_IF_ERROR(WriteBits(w, 2, encoder->extra_dc_precision[index], kLayerDc, s));
      VOG_RETURN_IF_ERROR(
          encoder->WriteStream(w, s, kLayerDc, StreamNumber(ModularStreamKind::kVarDctDc, index)));
    }
    VOG_RETURN_IF_ERROR(encoder->WriteStream(
        w, s, kLayerModularDc, StreamNumber(ModularStreamKind::kModularDc, index)));
    if (vardct) {
      const Rect blocks = DcGroupBlockRect(grid, d);
      const uint64_t count = blocks.xsize * blocks.ysize;
      // The block count is stored less one in just enough bits for the rectangle. For 32 by 32
      // blocks, `count` is 1024 and the field has 10 bits, so 700 blocks are stored as 699.
      const uint32_t bits = count <= 1 ? 0 : CeilLog2(count);
      // A zero count would wrap around when reduced by one, and one above `count` could overflow
      // the field.
      if (index >= encoder->block_counts.size() || encoder->block_counts[index] == 0 ||
          encoder->block_counts[index] > count) {
        return VOG_FAILURE("DC group %llu without its block count",
                           static_cast<unsigned long long>(index));
      }
      VOG_RETURN_IF_ERROR(WriteBits(w, bits, encoder->block_counts[index] - 1, kLayerAcMetadata, s));
      VOG_RETURN_IF_ERROR(encoder->WriteStream(
          w, s, kLayerAcMetadata, StreamNumber(ModularStreamKind::kAcMetadata, index)));
    }
    return finish(1 + d, s);
  };
  VOG_RETURN_IF_ERROR(RunTasksWithInit(
      pool, static_cast<uint32_t>(num_dc),
      [&](size_t threads) -> Status {
        thread_stats.Resize(threads);
        return STATUS_OK;
      },
      [&](uint32_t d, size_t thread) { return write_dc_group(d, thread_stats.Get(thread)); }));

  // AC global. In streaming mode the chunk's codes are built into the
  // passes' tables, which grow chunk by chunk (the chunk's groups use the
  // chunk's histogram set), and the section is written once at the end
  // (WriteChunkedAcGlobal): what this writer receives is not kept.
  if (vardct) {
    // The codes built here are read by the group tasks below, so this step stays serial and sits
    // between the two parallel loops.
    BitWriter* w = writer(num_dc + 1);
    // Zero histogram sets are treated as one, here and in the group tasks; the two must agree on
    // it.
    const uint64_t sets = std::max<uint64_t>(state->num_histograms, 1);
    if (state->pass_tokens.size() != num_passes || state->used_orders.size() != num_passes) {
      return VOG_FAILURE("AC data of another pass layout");
    }
    // When streaming, WriteChunkedAcGlobal states the tables, the number of sets and the custom
    // orders instead.
    if (!streaming) {
      uint32_t stream_ids[kNumQuantKinds];
      QuantTableStreamIds(*encoder, stream_ids);
      VOG_RETURN_IF_ERROR(WriteDequantMatrices(manager, state->dequant, stream_ids, w,
                                               kLayerQuant, stats, encoder));
      VOG_RETURN_IF_ERROR(
          WriteBits(w, CeilLog2(num_groups), sets - 1, kLayerAcHistograms, stats));
    }
    const BlockContextMap& map = state->block_context_map;
    for (uint64_t p = 0; p < num_passes; ++p) {
      PassTokenData& pass = state->pass_tokens[p];
      EntropyEncodingOptions options =
          AcEntropyOptions(state->params.speed_tier, state->params.decoding_speed);
      // A whole frame builds the contexts of all its sets at once, the sets laid one after another
      // in the context map.
      size_t num_contexts = sets * map.num_contexts * kAcContextsPerBlockContext;
      if (!streaming) {
        VOG_RETURN_IF_ERROR(WriteUsedOrders(*state, p, w, stats));
        // Starts from empty tables, whereas a streamed chunk must keep those its predecessors
        // built.
        pass.codes = EntropyEncodingTables();
        pass.context_map.clear();
      } else {
        // A chunk adds the contexts of one set only.
        num_contexts = map.num_contexts * kAcContextsPerBlockContext;
        options.streaming = true;
        options.init_global_state = state->initialize_global_state;
        options.add_fixed_histogram = state->initialize_global_state;
        // The chunks share 128 histograms: each takes a share of what is
        // left, and the run-length search stays off so that every chunk's
        // part of the context map keeps its place.
        options.lz77_method = kLz77None;
        // The first chunk also counts the fixed histogram it is about to add, which isn't in
        // `codes` yet.
        const size_t n = pass.codes.codes.size() + (state->initialize_global_state ? 1 : 0);
        const size_t left = n < 128 ? 128 - n : 0;
        // The first chunk has n = 1, so 127 are left and it may take 31. With 12 left a chunk may
        // take 4, with 3 left all 3, and with none left the share is 0.
        const size_t share = left < 4 ? left : left < 20 ? 4 : left / 4;
        // A lower limit already set for decoding speed still holds.
        options.max_histograms = std::min(options.max_histograms, share);
        // Chunks must come in order, none skipped or repeated: chunk 3 has to find exactly three
        // chunks' contexts in the map. Otherwise its contexts would land at the wrong offset.
        if (pass.context_map.size() != state->dc_group_index * num_contexts) {
          return VOG_FAILURE("chunk %llu after %zu contexts",
                             static_cast<unsigned long long>(state->dc_group_index),
                             pass.context_map.size());
        }
      }
      VOG_RETURN_IF_ERROR(BuildEntropyCode(manager, options, num_contexts, &pass.ac_tokens,
                                           &pass.codes, &pass.context_map, w,
                                           kLayerAcHistograms, stats)
                              .status());
    }
    VOG_RETURN_IF_ERROR(finish(num_dc + 1, stats));
  }

  // Groups, pass by pass.
  auto write_group = [&](uint64_t g, EncoderStats* s) -> Status {
    // One task writes a group's sections for all passes. They go to different writers, so tasks
    // don't share one.
    for (uint64_t p = 0; p < num_passes; ++p) {
      // Sections are ordered by pass, then by group. With 1 DC group and 10 groups, group 4 of
      // pass 1 is section 1 + 2 + 10 + 4 = 17.
      const uint64_t index = num_dc + 2 + p * num_groups + g;
      BitWriter* w = writer(index);
      if (vardct) {
        const uint64_t sets = std::max<uint64_t>(state->num_histograms, 1);
        if (g >= state->group_histogram_set.size() || state->group_histogram_set[g] >= sets) {
          return VOG_FAILURE("group %llu without a histogram set",
                             static_cast<unsigned long long>(g));
        }
        const uint64_t set = state->group_histogram_set[g];
        // Takes no bits when there is one set, as there is nothing to choose.
        VOG_RETURN_IF_ERROR(WriteBits(w, CeilLog2(sets), set, kLayerAcHistograms, s));
        const PassTokenData& pass = state->pass_tokens[p];
        // The offset moves to the part of the context map that belongs to this group's set: a
        // group of set 2 skips the contexts of sets 0 and 1.
        VOG_RETURN_IF_ERROR(EmitTokenStream(
            pass.ac_tokens[g], pass.codes, pass.context_map,
            set * state->block_context_map.num_contexts * kAcContextsPerBlockContext, w,
            kLayerAcTokens, s));
      }
      // Tokens and histogram sets are looked up by the group's number in the chunk, but the
      // modular stream needs its number in the whole frame.
      const uint64_t group =
          streaming ? encoder->MapStreamedGroupIndex(state->dc_group_index, g, grid) : g;
      VOG_RETURN_IF_ERROR(encoder->WriteStream(
          w, s, kLayerModularAc, StreamNumber(ModularStreamKind::kModularAc, group, p)));
      VOG_RETURN_IF_ERROR(finish(index, s));
    }
    return STATUS_OK;
  };
  VOG_RETURN_IF_ERROR(RunTasksWithInit(
      pool, static_cast<uint32_t>(num_groups),
      [&](size_t threads) -> Status {
        thread_stats.Resize(threads);
        return STATUS_OK;
      },
      [&](uint32_t g, size_t thread) { return write_group(g, thread_stats.Get(thread)); }));
  // Merges the records of both loops before the last padding is charged directly to `stats`.
  thread_stats.Resize(0);
  // Pads the single section of a one-section frame; sections that went through FinishSection
  // already end on a byte and gain nothing.
  for (BitWriter& w : *writers) VOG_RETURN_IF_ERROR(w.ZeroPadToByte(kLayerAcHistograms, stats));
  return STATUS_OK;
}

}  // namespace vog
