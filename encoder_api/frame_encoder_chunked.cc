// SPDX-License-Identifier: BSD-3-Clause
// Encoding of a large frame one DC group at a time: only one DC group of
// pixels is read and held, and each DC group's sections go to the output as
// soon as they are written.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/bit_writer.h"
#include "core/fields.h"
#include "core/frame_grid.h"
#include "core/toc.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encode_entropy/permutation_writer.h"
#include "encode_entropy/token.h"
#include "encoder_api/frame_core.h"
#include "encoder_api/frame_encoder.h"
#include "encoder_api/frame_header_builder.h"
#include "encoder_api/frame_pixels.h"
#include "encoder_api/frame_sections.h"
#include "encoder_api/progressive_passes.h"

namespace vog {
namespace {

// Streams of a chunk cut, prepared and written together (in parallel)
// before they go to the output: a DC group's streams at the default group
// size and one pass. Each task reads or cuts its own stream, so a batch
// holds the samples of the streams being written and the finished
// sections; the more streams a batch has, the less the threads wait for
// its slowest one.
constexpr size_t kStreamBatch = 65;

// File position of each canonical section: DC global first; then for each
// DC group its DC group section and, pass by pass, its groups; the AC global
// section last.
Status ChunkedSectionOrder(const FrameGrid& grid, uint64_t num_passes,
                           std::vector<uint32_t>* permutation) {
  const uint64_t num_dc = grid.num_dc_groups, num_groups = grid.num_groups;
  const uint64_t n = num_dc + 2 + num_passes * num_groups;
  if (n > kMaxTocEntries) return VOG_FAILURE("%llu sections", static_cast<unsigned long long>(n));
  permutation->assign(n, 0);
  uint32_t v = 1;
  for (uint64_t d = 0; d < num_dc; ++d) {
    (*permutation)[1 + d] = v++;
    const uint64_t gx0 = 8 * (d % grid.xsize_dc_groups), gy0 = 8 * (d / grid.xsize_dc_groups);
    for (uint64_t p = 0; p < num_passes; ++p) {
      for (uint64_t gy = gy0; gy < std::min(gy0 + 8, grid.ysize_groups); ++gy) {
        for (uint64_t gx = gx0; gx < std::min(gx0 + 8, grid.xsize_groups); ++gx) {
          (*permutation)[num_dc + 2 + p * num_groups + gy * grid.xsize_groups + gx] = v++;
        }
      }
    }
  }
  (*permutation)[num_dc + 1] = v;
  if (v + 1 != n) return VOG_FAILURE("chunked section order covers %u of %llu sections", v + 1,
                                     static_cast<unsigned long long>(n));
  return STATUS_OK;
}

// The output of a chunked frame: room for the frame's beginning (header,
// TOC and DC global section) is reserved once the first chunk is encoded;
// the sections of every chunk, then the AC global section, go to the output
// as they come, with their sizes recorded; at the end the beginning is
// written into its room, the DC global section padded to fill it.
class ChunkedFrameOutput {
 public:
  ChunkedFrameOutput(const VogMemoryManager* manager, OutputProcessorWrapper* output,
                     EncoderStats* stats)
      : manager_(manager), output_(output), stats_(stats), beginning_(manager),
        dc_global_(manager) {}

  // Writes the frame header and the TOC's permutation, keeps `dc_global`
  // (zero-padded) and reserves the room: the DC global section's size class
  // is fixed now, so the sizes' room is known before the other sections
  // are written.
  Status Begin(FrameHeader* header, const std::vector<uint32_t>& permutation,
               BitWriter&& dc_global) {
    const uint64_t n = permutation.size();
    num_sections_ = n;
    dc_global_ = std::move(dc_global);
    VOG_RETURN_IF_ERROR(dc_global_.ZeroPadToByte(12, stats_));
    VOG_RETURN_IF_ERROR(WriteBundleNoLayer(header, &beginning_, stats_));
    VOG_RETURN_IF_ERROR(beginning_.WriteBounded(1, 1, stats_, [&]() -> Status {
      beginning_.Write(1, 1);
      return STATUS_OK;
    }));
    VOG_RETURN_IF_ERROR(WritePermutation(permutation.data(), 0, n, &beginning_, 0, stats_));
    VOG_RETURN_IF_ERROR(beginning_.ZeroPadToByte(1, stats_));
    const uint64_t h = beginning_.BitsWritten() / 8;
    const uint64_t e = dc_global_.BitsWritten() / 8;
    assumed_first_ = ChunkedDcGlobalRoom(e, n);
    reserved_ = h + assumed_first_ + ((TocEntryBits(assumed_first_) + 32 * (n - 1) + 7) >> 3);
    start_ = output_->position();
    sizes_.push_back(e);
    return output_->Seek(start_ + reserved_);
  }

  // Writes `writer`'s bytes (a whole number) and records their count.
  Status Emit(const BitWriter& writer) {
    if (writer.BitsWritten() % 8 != 0) return VOG_FAILURE("section of partial bytes");
    const size_t bytes = static_cast<size_t>(writer.BitsWritten() / 8);
    if (bytes > UINT32_MAX) return VOG_FAILURE("section of %zu bytes", bytes);
    VOG_RETURN_IF_ERROR(AppendBytesToOutput(output_, writer.data(), bytes));
    sizes_.push_back(bytes);
    return STATUS_OK;
  }

  // Once every section is emitted: the TOC and the frame's beginning.
  Status Finish() {
    if (sizes_.size() != num_sections_) {
      return VOG_FAILURE("%zu section sizes for %llu sections", sizes_.size(),
                         static_cast<unsigned long long>(num_sections_));
    }
    const uint64_t end = output_->position();
    VOG_RETURN_IF_ERROR(output_->Seek(start_));

    // The DC global section is padded with zeros to fill the room left by
    // the TOC's actual sizes.
    const uint64_t h = beginning_.BitsWritten() / 8;
    const uint64_t e = sizes_[0];
    uint64_t cost = TocEntryBits(assumed_first_);
    for (size_t i = 1; i < sizes_.size(); ++i) cost += TocEntryBits(sizes_[i]);
    const uint64_t toc_bytes = (cost + 7) / 8;
    if (reserved_ < h + toc_bytes + e) return VOG_FAILURE("TOC outgrew its room");
    const uint64_t padding = reserved_ - h - toc_bytes - e;
    sizes_[0] = e + padding;
    if (TocSizeClassOf(sizes_[0]) != TocSizeClassOf(assumed_first_)) {
      return VOG_FAILURE("padded DC global section changed its size class");
    }
    BitWriter toc(manager_);
    VOG_RETURN_IF_ERROR(toc.WriteBounded(32 * num_sections_ + 8, 1, stats_, [&]() -> Status {
      for (uint64_t size : sizes_) {
        VOG_RETURN_IF_ERROR(WriteU32(kTocDistributions, static_cast<uint32_t>(size), &toc));
      }
      return STATUS_OK;
    }));
    VOG_RETURN_IF_ERROR(toc.ZeroPadToByte(1, stats_));
    if (toc.BitsWritten() / 8 != toc_bytes) {
      return VOG_FAILURE("TOC size differs from its estimate");
    }
    VOG_RETURN_IF_ERROR(AppendBytesToOutput(output_, beginning_.data(), static_cast<size_t>(h)));
    VOG_RETURN_IF_ERROR(AppendBytesToOutput(output_, toc.data(), static_cast<size_t>(toc_bytes)));
    VOG_RETURN_IF_ERROR(AppendBytesToOutput(output_, dc_global_.data(), static_cast<size_t>(e)));
    const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<uint64_t>(padding, 4096)), 0);
    for (uint64_t left = padding; left > 0;) {
      const size_t part = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
      VOG_RETURN_IF_ERROR(AppendBytesToOutput(output_, zeros.data(), part));
      left -= part;
    }
    if (output_->position() != start_ + reserved_) {
      return VOG_FAILURE("frame beginning missed its reserved room");
    }
    return output_->Seek(end);
  }

 private:
  const VogMemoryManager* manager_;
  OutputProcessorWrapper* output_;
  EncoderStats* stats_;
  BitWriter beginning_;
  BitWriter dc_global_;
  // Sizes in file order; the DC global section's comes first.
  std::vector<uint64_t> sizes_;
  uint64_t num_sections_ = 0;
  uint64_t start_ = 0, reserved_ = 0, assumed_first_ = 0;
};

// The pixel rectangle of DC group `k` of `grid`.
PixelRect DcGroupRect(const FrameGrid& grid, const PixelBufferSource& source, uint64_t k) {
  const uint64_t dc_dim = grid.dc_group_dim;
  PixelRect rect;
  rect.x0 = dc_dim * (k % grid.xsize_dc_groups);
  rect.y0 = dc_dim * (k / grid.xsize_dc_groups);
  rect.xsize = std::min(source.xsize - rect.x0, dc_dim);
  rect.ysize = std::min(source.ysize - rect.y0, dc_dim);
  return rect;
}

// A VarDCT frame, chunk by chunk through the frame core: the pass state is
// streamed (the frame-global side information comes from the first chunk,
// the entropy codes grow with every chunk, each chunk's groups using a
// histogram set of their own) and the AC global section is written last.
Status EncodeVarDctFrameChunked(const VogMemoryManager* manager, const CompressionParams& params,
                                const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                                const PixelBufferSource& source, const VogCmsInterface& cms,
                                const ParallelRunnerHandle* runner,
                                OutputProcessorWrapper* output, EncoderStats* stats) {
  VOG_ASSIGN_OR_RETURN(PassStatePtr state, NewPassState(manager, metadata, params, cms, runner));
  FrameHeader header(&metadata);
  VOG_RETURN_IF_ERROR(
      BuildFrameHeader(source.xsize, source.ysize, params, state->passes, info, &header));
  const FrameGrid grid = FrameGridFromHeader(header);
  const uint64_t num_passes = header.passes.num_passes;
  std::vector<uint32_t> permutation;
  VOG_RETURN_IF_ERROR(ChunkedSectionOrder(grid, num_passes, &permutation));
  VOG_ASSIGN_OR_RETURN(ModularStreamEncoder encoder,
                       NewModularStreamEncoder(header, params, true, manager));
  ChunkedFrameOutput out(manager, output, stats);
  state->streaming_mode = true;
  state->num_histograms = grid.num_dc_groups;
  for (uint64_t k = 0; k < grid.num_dc_groups; ++k) {
    state->initialize_global_state = k == 0;
    state->dc_group_index = k;
    const PixelRect rect = DcGroupRect(grid, source, k);
    FrameGrid chunk_grid;
    chunk_grid.Set(rect.xsize, rect.ysize, header.group_size_shift, 0, 0, false, 1);
    state->group_histogram_set.assign(chunk_grid.num_groups, k);
    std::vector<BitWriter> writers;
    VOG_RETURN_IF_ERROR(EncodeFrameCore(manager, params, info, metadata, source, rect, cms,
                                        runner, &header, &encoder, state.get(), &writers,
                                        stats));
    if (!state->special_frames.empty()) return VOG_FAILURE("frames ahead of a chunked frame");
    const uint64_t chunk_groups = chunk_grid.num_groups;
    if (writers.size() != 3 + num_passes * chunk_groups) {
      return VOG_FAILURE("%zu sections for a chunk", writers.size());
    }
    if (k == 0) VOG_RETURN_IF_ERROR(out.Begin(&header, permutation, std::move(writers[0])));
    VOG_RETURN_IF_ERROR(out.Emit(writers[1]));
    for (uint64_t i = 3; i < writers.size(); ++i) VOG_RETURN_IF_ERROR(out.Emit(writers[i]));
  }
  BitWriter ac_global(manager);
  VOG_RETURN_IF_ERROR(
      WriteChunkedAcGlobal(state.get(), &encoder, grid.num_groups, &ac_global, stats));
  VOG_RETURN_IF_ERROR(out.Emit(ac_global));
  return out.Finish();
}

}  // namespace

uint64_t ChunkedDcGlobalRoom(uint64_t dc_global_bytes, uint64_t num_sections) {
  // The other entries may come out up to 20 bits cheaper than the 32 bits
  // reserved for each, which the DC global entry absorbs as padding; its
  // class must hold the padded size too.
  return TocSizeWithRoom(dc_global_bytes, (20 * num_sections - 13) >> 3);
}

Status EncodeFrameChunked(const VogMemoryManager* manager, const CompressionParams& params,
                          const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                          const PixelBufferSource& source, const VogCmsInterface& cms,
                          const ParallelRunnerHandle* runner, OutputProcessorWrapper* output,
                          EncoderStats* stats) {
  if (!params.modular) {
    return EncodeVarDctFrameChunked(manager, params, info, metadata, source, cms, runner, output,
                                    stats);
  }
  FrameHeader header(&metadata);
  PassLayout layout;
  ChooseProgressivePasses(params, &layout);
  VOG_RETURN_IF_ERROR(BuildFrameHeader(source.xsize, source.ysize, params, layout, info, &header));
  const FrameGrid grid = FrameGridFromHeader(header);
  NoiseCurve noise_curve;
  const NoiseCurve* noise =
      ModularNoiseCurve(params, source, &header, &noise_curve) ? &noise_curve : nullptr;
  const uint64_t num_passes = header.passes.num_passes;
  const uint64_t num_dc = grid.num_dc_groups;
  std::vector<uint32_t> permutation;
  VOG_RETURN_IF_ERROR(ChunkedSectionOrder(grid, num_passes, &permutation));
  VOG_ASSIGN_OR_RETURN(ModularStreamEncoder encoder,
                       NewModularStreamEncoder(header, params, true, manager));

  ChunkedFrameOutput out(manager, output, stats);
  // Token storage per thread, kept from stream to stream and chunk to chunk.
  std::vector<TokenStream> token_storage;
  auto make_token_storage = [&](size_t num_threads) -> Status {
    while (token_storage.size() < num_threads) token_storage.emplace_back(manager);
    return STATUS_OK;
  };
  for (uint64_t k = 0; k < num_dc; ++k) {
    const PixelRect rect = DcGroupRect(grid, source, k);
    FrameGrid chunk_grid;
    chunk_grid.Set(rect.xsize, rect.ysize, header.group_size_shift, 0, 0, true, 1);
    // The chunk's rows stay open while its streams are cut: streams read
    // band by band read them then.
    FrameRectRows rows;
    VOG_RETURN_IF_ERROR(rows.Open(info.input_bit_depth, metadata.image_metadata, source, rect));
    VOG_RETURN_IF_ERROR(encoder.PrepareStreams(
        ModularInputOf(header, metadata.image_metadata, &rows, chunk_grid, rect.x0, rect.y0),
        runner, stats));
    if (k == 0) {
      BitWriter dc_global(manager);
      VOG_RETURN_IF_ERROR(WriteModularDcGlobal(true, noise, &encoder, &dc_global, stats));
      VOG_RETURN_IF_ERROR(out.Begin(&header, permutation, std::move(dc_global)));
    }
    // The streams of a batch are cut, prepared and written at once, one
    // task each, into writers of their own; each stream's samples are freed
    // as soon as it is written. A section writer keeps room for the worst
    // case of its tokens, so each moves to storage of its own size when it
    // is done and only the tasks running hold such room. The sections then
    // go to the output in order, and each stream's statistics join the
    // caller's in that order too, whatever the thread count.
    auto write_batch = [&](const std::vector<ModularStreamNumber>& batch) -> Status {
      std::vector<BitWriter> writers;
      writers.reserve(batch.size());
      for (size_t i = 0; i < batch.size(); ++i) writers.emplace_back(manager);
      std::vector<EncoderStats> batch_stats(stats != nullptr ? batch.size() : 0);
      auto write_stream = [&](size_t i, size_t thread) -> Status {
        const ModularStreamNumber& number = batch[i];
        EncoderStats* stream_stats = stats != nullptr ? &batch_stats[i] : nullptr;
        const size_t layer = number.kind == ModularStreamKind::kModularDc ? 9 : 14;
        if (thread >= token_storage.size()) return VOG_FAILURE("thread %zu of the runner", thread);
        VOG_RETURN_IF_ERROR(
            encoder.WriteStream(&writers[i], stream_stats, layer, number, &token_storage[thread]));
        encoder.ReleaseStream(number);
        VOG_RETURN_IF_ERROR(writers[i].ZeroPadToByte(12, stream_stats));
        BitWriter compact(manager);
        VOG_RETURN_IF_ERROR(compact.AppendByteAligned({&writers[i]}));
        writers[i] = std::move(compact);
        return STATUS_OK;
      };
      VOG_RETURN_IF_ERROR(
          encoder.PrepareChunkStreams(batch, runner, write_stream, make_token_storage));
      for (size_t i = 0; i < batch.size(); ++i) {
        if (stats != nullptr) stats->Merge(batch_stats[i]);
        VOG_RETURN_IF_ERROR(out.Emit(writers[i]));
      }
      return STATUS_OK;
    };
    // The chunk's streams in section order: its DC group, then its groups
    // pass by pass, cut and prepared at most kStreamBatch at a time.
    std::vector<std::vector<ModularStreamNumber>> batches;
    ModularStreamNumber dc_number;
    dc_number.kind = ModularStreamKind::kModularDc;
    dc_number.group = static_cast<uint32_t>(k);
    batches.push_back({dc_number});
    for (uint64_t p = 0; p < num_passes; ++p) {
      for (uint64_t g = 0; g < chunk_grid.num_groups; ++g) {
        if (batches.back().size() >= kStreamBatch) batches.emplace_back();
        ModularStreamNumber number;
        number.kind = ModularStreamKind::kModularAc;
        number.group = static_cast<uint32_t>(encoder.MapStreamedGroupIndex(k, g, chunk_grid));
        number.pass = static_cast<uint32_t>(p);
        batches.back().push_back(number);
      }
    }
    for (const std::vector<ModularStreamNumber>& batch : batches) {
      VOG_RETURN_IF_ERROR(write_batch(batch));
    }
    // The chunk's global image was cut into its streams.
    encoder.ReleaseStream(ModularStreamNumber());
    encoder.ReleaseAllStreams();
  }
  // The AC global section of a modular frame is empty.
  BitWriter ac_global(manager);
  VOG_RETURN_IF_ERROR(out.Emit(ac_global));
  return out.Finish();
}

}  // namespace vog
