// SPDX-License-Identifier: BSD-3-Clause
// The frame decoder's section decoders: the DC-global section with the
// frame's features, a DC group, the completion of the DC, the AC-global
// section, one AC group's passes, and the groups drawn from the full image
// that a modular frame keeps.
#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "core/fields.h"
#include "core/image_ops.h"
#include "core/log2.h"
#include "decode/block_context_map.h"
#include "decode/coefficient_order.h"
#include "decode/dc_dequant.h"
#include "decode/dequant_tables.h"
#include "decode/transform_type.h"
#include "frame_decode/ac_group_decoder.h"
#include "frame_decode/feature_readers.h"
#include "frame_decode/frame_decoder.h"
#include "frame_decode/group_noise.h"
#include "frame_decode/varblock_reconstruction.h"
#include "render/patch_set.h"
#include "render/spline_set.h"

namespace vog {
namespace {

Rect GroupRect(const FrameGrid& grid, size_t group) {
  return Rect{(group % grid.xsize_groups) * grid.group_dim,
              (group / grid.xsize_groups) * grid.group_dim, grid.group_dim, grid.group_dim};
}

Rect DcGroupRect(const FrameGrid& grid, size_t dc_group) {
  return Rect{(dc_group % grid.xsize_dc_groups) * grid.dc_group_dim,
              (dc_group / grid.xsize_dc_groups) * grid.dc_group_dim, grid.dc_group_dim,
              grid.dc_group_dim};
}

// Hands a group's integer samples to the direct writer on the group task's
// thread.
class DirectGroupOutput final : public GroupIntegerSink {
 public:
  DirectGroupOutput(IntegerOutputWriter* writer, size_t thread)
      : writer_(writer), thread_(thread) {}
  Status TakeGroup(const ModularImage& image, const Rect& rect) override {
    return writer_->WriteRect(image, Rect{0, 0, image.w, image.h}, rect.x0, rect.y0, thread_);
  }

 private:
  IntegerOutputWriter* writer_;
  size_t thread_;
};

std::vector<GroupFloatOutput> FloatOutputs(const PipelineGroupInput& input) {
  std::vector<GroupFloatOutput> outputs(input.num_channels());
  for (size_t c = 0; c < outputs.size(); ++c) {
    const GroupInputBuffer buffer = input.Buffer(c);
    outputs[c].plane = buffer.plane;
    outputs[c].rect = buffer.rect;
  }
  return outputs;
}

// Raw quantization tables are modular streams of the frame.
class FrameQuantTableReader : public QuantTableReader {
 public:
  explicit FrameQuantTableReader(const ModularStreamDecoder* decoder) : decoder_(decoder) {}
  Status DecodeQuantTable(const VogMemoryManager* manager, size_t width, size_t height,
                          BitReader* reader, RawQuantTable* raw, size_t index) override {
    QuantTableEncoding encoding;
    encoding.raw = std::move(*raw);
    const Status status =
        vog::DecodeQuantTable(manager, width, height, reader, &encoding, index, decoder_);
    *raw = std::move(encoding.raw);
    return status;
  }

 private:
  const ModularStreamDecoder* decoder_;
};

}  // namespace

Status FrameDecoder::ProcessDcGlobal(BitReader* reader) {
  SharedFrameState* shared = pass_state_->shared;
  // The features come first in the section. Each is read into a record of
  // its own, so that a section read again after running short starts from
  // fresh records.
  Status status = DecodeFeatures(reader);
  if (status.ok()) status = DecodeDcQuantization(&shared->dequant, reader);
  if (status.ok() && !frame_header_.IsModular()) {
    status = shared->quantizer.Decode(reader);
    if (status.ok()) {
      status = DecodeBlockContextMap(pass_state_->memory_manager(), reader,
                                     &shared->block_context_map);
    }
    // A rebuilt JPEG file takes its DC as the integers the DC image holds.
    if (status.ok() && output_->jpeg_data != nullptr) shared->quantizer.SetUnitDcMultipliers();
    if (status.ok()) status = shared->cmap.ReadDc(reader);
    if (status.ok()) status = FillBytePlane(kUnsetTransformCell, &shared->transform_types.cells);
  }
  // The splines' colours take the chroma-from-luma correlations, known now.
  if (status.ok() && splines_ != nullptr) {
    status = splines_->InitDrawCache(frame_grid_.xsize_upsampled, frame_grid_.ysize_upsampled,
                                     shared->cmap);
  }
  if (status.ok()) status = modular_.DecodeGlobalInfo(reader, frame_header_, false, runner_);
  // Whatever failed, a read past the section's end means it is short of
  // input: it comes back with more bytes and is read again from its start.
  if (!reader->CheckReadsInBounds().ok()) return STATUS_INPUT_EXHAUSTED;
  VOG_RETURN_IF_ERROR(status);
  pass_state_->patches = patches_;
  pass_state_->splines = splines_;
  pass_state_->noise = noise_;
  dc_global_done_ = true;
  return STATUS_OK;
}

Status FrameDecoder::DecodeFeatures(BitReader* reader) {
  patches_.reset();
  splines_.reset();
  noise_.reset();
  const VogMemoryManager* manager = pass_state_->memory_manager();
  const size_t num_extra = metadata_->image_metadata.num_extra_channels;
  try {
    if ((frame_header_.flags & kFrameFlagPatches) != 0) {
      std::shared_ptr<PatchSet> patches = std::make_shared<PatchSet>();
      patches->SetReferenceSlots(&pass_state_->shared->reference_slots);
      bool uses_extra_channels = false;
      VOG_RETURN_IF_ERROR(DecodePatchSet(manager, reader, frame_grid_.xsize_padded,
                                         frame_grid_.ysize_padded, num_extra, patches.get(),
                                         &uses_extra_channels));
      if (uses_extra_channels && frame_header_.upsampling != 1) {
        for (size_t i = 0; i < num_extra; ++i) {
          if (frame_header_.extra_channel_upsampling[i] != frame_header_.upsampling) {
            return VOG_FAILURE("patches on extra channel %zu, upsampled %u times, in a frame "
                               "upsampled %u times", i, frame_header_.extra_channel_upsampling[i],
                               frame_header_.upsampling);
          }
        }
      }
      patches_ = std::move(patches);
    }
    if ((frame_header_.flags & kFrameFlagSplines) != 0) {
      std::shared_ptr<SplineSet> splines = std::make_shared<SplineSet>();
      VOG_RETURN_IF_ERROR(DecodeSplineSet(
          manager, reader, uint64_t{frame_grid_.xsize} * frame_grid_.ysize, splines.get()));
      splines_ = std::move(splines);
    }
    if ((frame_header_.flags & kFrameFlagNoise) != 0) {
      std::shared_ptr<NoiseCurve> noise = std::make_shared<NoiseCurve>();
      VOG_RETURN_IF_ERROR(ReadNoiseCurve(reader, noise.get()));
      noise_ = std::move(noise);
    }
  } catch (const std::bad_alloc&) {
    return VOG_FAILURE("out of memory for the frame's features");
  }
  return STATUS_OK;
}

Status FrameDecoder::ProcessDcGroup(size_t dc_group, BitReader* reader) {
  if (!frame_header_.IsModular() && (frame_header_.flags & kFrameFlagUseLfFrame) == 0) {
    VOG_RETURN_IF_ERROR(
        modular_.DecodeVarDctDc(frame_header_, dc_group, reader, pass_state_->shared));
  }
  ModularStreamNumber stream;
  stream.kind = ModularStreamKind::kModularDc;
  stream.group = static_cast<uint32_t>(dc_group);
  VOG_RETURN_IF_ERROR(modular_.DecodeGroup(frame_header_, DcGroupRect(frame_grid_, dc_group),
                                           reader, 3, 1000, stream, false, nullptr, nullptr,
                                           nullptr, false, nullptr));
  if (!frame_header_.IsModular()) {
    uint32_t used = 0;
    VOG_RETURN_IF_ERROR(modular_.DecodeAcMetadata(frame_header_, dc_group, reader,
                                                  pass_state_->shared, &used));
    pass_state_->used_transforms.fetch_or(used, std::memory_order_acq_rel);
    if (frame_header_.restoration_filter.epf_iters > 0) {
      // Only this DC group's cells (and their mirrored margin) are written.
      VOG_RETURN_IF_ERROR(ComputeEpfInverseSigma(frame_header_.restoration_filter,
                                                 modular_.DcGroupBlocks(dc_group),
                                                 *pass_state_->shared, &pass_state_->inverse_sigma));
    }
  }
  decoded_dc_groups_[dc_group] = 1;
  return STATUS_OK;
}

Status FrameDecoder::FinalizeDc() {
  const uint64_t no_smoothing = kFrameFlagSkipAdaptiveLfSmoothing | kFrameFlagUseLfFrame;
  if (!frame_header_.IsModular() && (frame_header_.flags & no_smoothing) == 0) {
    SharedFrameState* shared = pass_state_->shared;
    VOG_RETURN_IF_ERROR(SmoothDcAdaptively(pass_state_->memory_manager(),
                                           shared->quantizer.dc_multipliers(), shared->dc,
                                           runner_ != nullptr ? *runner_ : ParallelRunnerHandle()));
  }
  dc_finalized_ = true;
  return STATUS_OK;
}

Status FrameDecoder::AllocateOutput() {
  if (output_allocated_) return STATUS_OK;
  modular_.DropFullImage();
  output_->origin_x0 = frame_header_.x0;
  output_->origin_y0 = frame_header_.y0;
  VOG_RETURN_IF_ERROR(CoefficientOrderStorageSize(pass_state_, frame_header_.passes.num_passes));
  output_allocated_ = true;
  return STATUS_OK;
}

Status FrameDecoder::ProcessAcGlobal(BitReader* reader) {
  if (!dc_finalized_) return VOG_FAILURE("AC global before the DC is finished");
  if (!frame_header_.IsModular()) {
    SharedFrameState* shared = pass_state_->shared;
    const VogMemoryManager* manager = pass_state_->memory_manager();
    const uint32_t used = pass_state_->used_transforms.load(std::memory_order_acquire);
    FrameQuantTableReader tables(&modular_);
    VOG_RETURN_IF_ERROR(DecodeDequantizationTables(&shared->dequant, manager, reader, &tables));
    VOG_RETURN_IF_ERROR(shared->dequant.EnsureComputed(manager, used));
    const uint64_t num_groups = frame_grid_.num_groups;
    shared->num_histograms = reader->ReadBits(CeilLog2(num_groups)) + 1;
    const size_t num_passes = frame_header_.passes.num_passes;
    pass_state_->entropy_codes.resize(Passes::kMaxPasses);
    pass_state_->context_maps.resize(Passes::kMaxPasses);
    // The order reader writes the orders of the used types: room for them
    // behind the last pass's start (the passes' stride was sized from the
    // same types once the DC was done).
    const size_t needed =
        (num_passes - 1) * shared->coefficient_order_size + CoefficientOrderEnd(used);
    if (shared->coefficient_orders.size() < needed) shared->coefficient_orders.resize(needed);
    uint32_t max_bits = 0;
    for (size_t p = 0; p < num_passes; ++p) {
      const uint32_t used_orders = ReadU32(
          U32Distributions(Val(0x5F), Val(0x13), Val(0), Bits(13)), reader);
      VOG_RETURN_IF_ERROR(DecodeCoefficientOrders(
          manager, used_orders, used,
          shared->coefficient_orders.data() + p * shared->coefficient_order_size, reader));
      const size_t contexts =
          shared->num_histograms * 495 * shared->block_context_map.num_contexts;
      VOG_RETURN_IF_ERROR(ReadEntropyCodeSet(manager, reader, contexts,
                                             &pass_state_->entropy_codes[p],
                                             &pass_state_->context_maps[p]));
      pass_state_->context_maps[p].resize(contexts + 16, 0);
      // A pass adds values of at most this many bits (signed, after its
      // shift) to each coefficient.
      max_bits = std::max<uint32_t>(
          max_bits, AcPassValueBits(pass_state_->entropy_codes[p], pass_state_->context_maps[p],
                                    shared->num_histograms,
                                    shared->block_context_map.num_contexts) +
                        frame_header_.passes.shift[p]);
    }
    // Coefficients accumulate across passes, one row per group as long as
    // the largest group's blocks (the first group: later ones are the same
    // or clipped), at most 256 × 256; a single pass keeps none. The sum of
    // the passes fits 16 bits when each pass's values do with room for the
    // carries; a rebuilt JPEG file keeps 32 bits.
    const bool keep = num_passes > 1;
    const Rect largest_group = GroupBlockRect(shared->frame_grid, 0);
    const uint64_t row_coefficients =
        std::min<uint64_t>(65536, uint64_t{largest_group.xsize} * largest_group.ysize * 64);
    const uint64_t xsize = keep ? row_coefficients : 0, ysize = keep ? num_groups : 0;
    if (max_bits + CeilLog2(num_passes) < 16 && output_->jpeg_data == nullptr) {
      VOG_ASSIGN_OR_RETURN(pass_state_->coefficients,
                           CreateAcCoefficientImage16(manager, xsize, ysize));
    } else {
      VOG_ASSIGN_OR_RETURN(pass_state_->coefficients,
                           CreateAcCoefficientImage(manager, xsize, ysize));
    }
    pass_state_->coefficients->ZeroFill();
    if (output_->jpeg_data != nullptr) VOG_RETURN_IF_ERROR(TakeJpegQuantTables());
  }
  ac_global_done_ = true;
  return STATUS_OK;
}

Status FrameDecoder::ProcessAcGroup(size_t group, BitReader* const* readers, size_t num_passes,
                                    size_t slot, bool force_draw, bool dc_only) {
  RenderPipeline* pipeline = pass_state_->render_pipeline.get();
  IntegerOutputWriter* direct = pass_state_->integer_output.get();
  YCbCrByteOutput* ycbcr = pass_state_->ycbcr_output.get();
  if (pipeline == nullptr && direct == nullptr && ycbcr == nullptr) {
    return VOG_FAILURE("AC group without a pipeline");
  }
  // Only modular frames take the direct output, and they give it their
  // integer samples instead of float rows.
  if (direct != nullptr && !frame_header_.IsModular()) {
    return VOG_FAILURE("direct output of a VarDCT frame");
  }
  PipelineGroupInput input =
      pipeline != nullptr ? pipeline->GetInputBuffers(group, slot) : PipelineGroupInput();
  DirectGroupOutput direct_output(direct, slot);
  bool should_run = true;
  const bool vardct = !frame_header_.IsModular();
  if (vardct) {
    GroupDecodeCache* cache = &group_caches_[slot];
    VOG_RETURN_IF_ERROR(PrepareGroupDecodeCache(cache, pass_state_->memory_manager(),
                                                frame_header_.passes.num_passes,
                                                pass_state_->used_transforms.load()));
    const YCbCrGroupRows rows{ycbcr, slot};
    VOG_RETURN_IF_ERROR(DecodeAcGroup(frame_header_, readers, num_passes, group, pass_state_,
                                      cache, input, decoded_passes_[group], force_draw, dc_only,
                                      &should_run, output_->jpeg_data.get(),
                                      ycbcr != nullptr ? &rows : nullptr));
  }
  // The modular streams of the group follow (a VarDCT frame's extra
  // channels).
  const Rect rect = GroupRect(frame_grid_, group);
  const size_t first = decoded_passes_[group];
  const size_t last = force_draw ? frame_header_.passes.num_passes : first + num_passes;
  const std::vector<GroupFloatOutput> outputs =
      pipeline != nullptr ? FloatOutputs(input) : std::vector<GroupFloatOutput>();
  bool modular_ran = false;
  for (size_t i = first; i < last; ++i) {
    int min_shift = 0;
    int max_shift = 0;
    PassDownsamplingShifts(frame_header_.passes, static_cast<uint32_t>(i), &min_shift, &max_shift);
    ModularStreamNumber stream;
    stream.kind = ModularStreamKind::kModularAc;
    stream.group = static_cast<uint32_t>(group);
    stream.pass = static_cast<uint32_t>(i);
    bool ran = true;
    const bool present = i < first + num_passes;
    VOG_RETURN_IF_ERROR(modular_.DecodeGroup(
        frame_header_, rect, present ? readers[i - first] : nullptr, min_shift, max_shift, stream,
        !present, &pass_state_->shared->dequant, direct != nullptr ? nullptr : &outputs,
        direct != nullptr ? &direct_output : nullptr, false, &ran));
    modular_ran |= ran;
  }
  decoded_passes_[group] = static_cast<uint8_t>(first + num_passes);
  // A rebuilt JPEG file draws nothing: its coefficients are its output.
  if (output_->jpeg_data != nullptr) return STATUS_OK;
  if ((frame_header_.flags & kFrameFlagNoise) != 0) {
    VOG_RETURN_IF_ERROR(GenerateGroupNoise(pass_state_, frame_grid_, frame_header_,
                                           metadata_->image_metadata.num_extra_channels, group,
                                           slot));
  }
  if (modular_.UsesFullImage()) return STATUS_OK;
  // A VarDCT group's colour is complete whenever it was drawn, with or
  // without modular channels. The direct outputs wrote the group as it was
  // decoded.
  if (should_run && (modular_ran || vardct)) {
    return direct != nullptr || ycbcr != nullptr ? STATUS_OK : input.Done();
  }
  if (force_draw) return VOG_FAILURE("forced draw of a group that decoded nothing");
  return STATUS_OK;
}

Status FrameDecoder::FinalizeModular(bool in_place) {
  if (!modular_.UsesFullImage()) return STATUS_OK;
  if (pass_state_->integer_output != nullptr) return FinalizeModularDirect(in_place);
  RenderPipeline* pipeline = pass_state_->render_pipeline.get();
  if (pipeline == nullptr) return VOG_FAILURE("modular finalize without a pipeline");
  VOG_ASSIGN_OR_RETURN(ModularImage image, modular_.TakeFullImage(in_place, runner_));
  const size_t num_groups = frame_grid_.num_groups;
  for (size_t g = 0; g < num_groups; ++g) pipeline->ClearDone(g);
  const bool by_group =
      !frame_header_.IsModular() || (frame_header_.flags & kFrameFlagNoise) != 0;
  // As in PrepareStorage: no more buffer sets than tasks; with more threads
  // than groups each group takes its own set.
  bool slot_per_group = false;
  std::atomic<size_t> started{0};
  return RunTasksOrInline(
      runner_, static_cast<uint32_t>(num_groups),
      [&](size_t threads) {
        slot_per_group = threads > num_groups;
        return pipeline->PrepareForThreads(std::min(threads, num_groups), by_group);
      },
      [&](uint32_t g, size_t thread) -> Status {
        started.fetch_add(1, std::memory_order_relaxed);
        PipelineGroupInput input = pipeline->GetInputBuffers(g, slot_per_group ? g : thread);
        VOG_RETURN_IF_ERROR(modular_.ImageToFloatRows(frame_header_, image,
                                                      &pass_state_->shared->dequant,
                                                      FloatOutputs(input),
                                                      GroupRect(frame_grid_, g)));
        VOG_RETURN_IF_ERROR(input.Done());
        // As after the last group tasks: no group left to start, so this
        // thread's buffers go while the others finish.
        if (!slot_per_group && started.load(std::memory_order_relaxed) == num_groups) {
          pipeline->ReleaseThreadBuffers(thread);
        }
        return STATUS_OK;
      });
}

Status FrameDecoder::FinalizeModularDirect(bool in_place) {
  IntegerOutputWriter* writer = pass_state_->integer_output.get();
  VOG_ASSIGN_OR_RETURN(ModularImage image, modular_.TakeFullImage(in_place, runner_));
  const size_t num_groups = frame_grid_.num_groups;
  // As FinalizeModular: no more thread slots than groups, and with more
  // threads than groups each group takes the slot of its own index.
  bool slot_per_group = false;
  return RunTasksOrInline(
      runner_, static_cast<uint32_t>(num_groups),
      [&](size_t threads) {
        slot_per_group = threads > num_groups;
        return writer->PrepareForThreads(std::min(threads, num_groups));
      },
      [&](uint32_t g, size_t thread) -> Status {
        return writer->WriteRect(image, GroupRect(frame_grid_, g), 0, 0,
                                 slot_per_group ? g : thread);
      });
}

}  // namespace vog
