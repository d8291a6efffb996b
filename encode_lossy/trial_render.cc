// SPDX-License-Identifier: BSD-3-Clause
// The group loop of the encoder's trial decodes.
#include "encode_lossy/trial_render.h"

#include <string.h>

#include <algorithm>
#include <memory>

#include "decode/shared_frame_state.h"
#include "frame_decode/encoder_coefficient_source.h"
#include "frame_decode/group_noise.h"
#include "frame_decode/varblock_reconstruction.h"

namespace vog {
namespace {

// Zeros the group's rectangle of channel `channel` of `input`.
Status ZeroFillChannel(const PipelineGroupInput& input, size_t channel) {
  const GroupInputBuffer buffer = input.Buffer(channel);
  if (buffer.plane == nullptr) return VOG_FAILURE("no input plane for channel %zu", channel);
  // The rectangle is checked before the first write because the loop below writes raw rows with
  // memset, which has no bounds check of its own.
  if (!buffer.rect.FitsIn(buffer.plane->xsize(), buffer.plane->ysize())) {
    return VOG_FAILURE("input rectangle of channel %zu outside its plane", channel);
  }
  for (uint64_t y = 0; y < buffer.rect.ysize; ++y) {
    // All-zero bytes are 0.0f, so memset can clear the floats.
    memset(buffer.plane->Row<float>(buffer.rect.y0 + y) + buffer.rect.x0, 0,
           buffer.rect.xsize * sizeof(float));
  }
  return STATUS_OK;
}

}  // namespace

uint32_t UsedTransformMask(const TransformTypeImage& types, const FrameGrid& grid) {
  uint32_t mask = 0;
  // The grid and the map may differ in size; only the cells they share are read.
  const uint64_t ysize = std::min<uint64_t>(grid.ysize_blocks, types.ysize());
  const uint64_t xsize = std::min<uint64_t>(grid.xsize_blocks, types.xsize());
  for (uint64_t y = 0; y < ysize; ++y) {
    const uint8_t* row = types.Row(y);
    for (uint64_t x = 0; x < xsize; ++x) {
      // Unset cells are skipped before their value is taken as a transform, and only a varblock's
      // first block counts, so a varblock of many blocks is looked at once.
      if (row[x] == kUnsetTransformCell || !IsFirstBlock(row[x])) continue;
      const uint8_t type = CellType(row[x]);
      // The bound keeps an unknown type from setting a bit. A frame using just types 0 and 4 gives
      // 1 + 16 = 17.
      if (type < kNumTransformTypes) mask |= 1u << type;
    }
  }
  return mask;
}

void AttachEncoderFrame(EncoderPassState* state, DecoderPassState* decoder) {
  decoder->shared = state;
  // The mask is a snapshot: if the transform map changes after this call, it has to be computed
  // again.
  decoder->used_transforms.store(UsedTransformMask(state->transform_types, state->frame_grid));
  // The records stay the encoder's: the pointers own nothing.
  decoder->patches = std::shared_ptr<const PatchSet>(std::shared_ptr<void>(), &state->patches);
  decoder->splines = std::shared_ptr<const SplineSet>(std::shared_ptr<void>(), &state->splines);
  decoder->noise = std::shared_ptr<const NoiseCurve>(std::shared_ptr<void>(), &state->noise);
}

namespace {

// The coefficient images of the whole frame, row `group` for each group.
class WholeFrameCoefficients : public GroupCoefficientSource {
 public:
  // Only a reference is kept, so the images must outlive this object; the one user below holds it
  // for a single call.
  explicit WholeFrameCoefficients(
      const std::vector<MemoryManagerPtr<AcCoefficientImage>>& coefficients)
      : coefficients_(coefficients) {}
  Status PrepareThreads(size_t) override { return STATUS_OK; }
  // Nothing is computed: every thread gets the same images, told apart by the row, which is the
  // group's index in the whole frame even when a call renders a later range.
  Status MakeGroup(uint32_t group, size_t,
                   const std::vector<MemoryManagerPtr<AcCoefficientImage>>** passes,
                   size_t* row) override {
    *passes = &coefficients_;
    *row = group;
    return STATUS_OK;
  }

 private:
  const std::vector<MemoryManagerPtr<AcCoefficientImage>>& coefficients_;
};

}  // namespace

Status RenderGroupsFromCoefficients(
    const FrameHeader& header, const std::vector<MemoryManagerPtr<AcCoefficientImage>>& coefficients,
    size_t num_extra_channels, bool add_noise, const ParallelRunnerHandle& pool,
    DecoderPassState* decoder, uint64_t first_group, uint64_t end_group) {
  WholeFrameCoefficients source(coefficients);
  return RenderGroupsFromSource(header, &source, num_extra_channels, add_noise, pool, decoder,
                                first_group, end_group);
}

Status RenderGroupsFromSource(const FrameHeader& header, GroupCoefficientSource* source,
                              size_t num_extra_channels, bool add_noise,
                              const ParallelRunnerHandle& pool, DecoderPassState* decoder,
                              uint64_t first_group, uint64_t end_group) {
  RenderPipeline* pipeline = decoder->render_pipeline.get();
  if (pipeline == nullptr) return VOG_FAILURE("trial decode without a pipeline");
  const FrameGrid& grid = decoder->shared->frame_grid;
  // The default end of UINT64_MAX becomes the group count here. A range that is empty after this
  // succeeds without preparing any thread.
  end_group = std::min<uint64_t>(end_group, grid.num_groups);
  if (first_group >= end_group) return STATUS_OK;
  const bool noise = add_noise && (header.flags & kFrameFlagNoise) != 0;
  // The pipeline must have been built for the same choice of extra channels and noise: two extra
  // channels with noise need 3 + 2 + 3 = 8 channels, and 5 when `add_noise` is false, whatever the
  // header's flag says.
  if (pipeline->num_channels() != 3 + num_extra_channels + (noise ? 3 : 0)) {
    return VOG_FAILURE("pipeline of %zu channels for %zu extra channels", pipeline->num_channels(),
                       num_extra_channels);
  }
  const bool filter = header.restoration_filter.epf_iters > 0;
  // The plane holds a margin around the blocks: a grid of 38 by 3 blocks needs at least 42 by 7
  // cells. Without a filter it is not looked at.
  if (filter && (decoder->inverse_sigma.xsize() < grid.xsize_blocks + 4 ||
                 decoder->inverse_sigma.ysize() < grid.ysize_blocks + 4)) {
    return VOG_FAILURE("no inverse sigma plane for the filter");
  }
  // Filled once the thread count is known and indexed by thread; it is declared out here so that
  // both callbacks share it.
  std::vector<GroupDecodeCache> caches;
  return RunTasksWithInit(
      pool, static_cast<uint32_t>(end_group - first_group),
      [&](size_t threads) -> Status {
        VOG_RETURN_IF_ERROR(pipeline->PrepareForThreads(threads, /*by_group=*/false));
        VOG_ASSIGN_OR_RETURN(caches, AllocateGroupDecodeCaches(decoder->memory_manager(), threads));
        return source->PrepareThreads(threads);
      },
      [&](uint32_t task, size_t thread) -> Status {
        // Tasks count from 0, so with `first_group` 4, task 1 is group 5.
        const uint32_t group = static_cast<uint32_t>(first_group + task);
        const std::vector<MemoryManagerPtr<AcCoefficientImage>>* passes = nullptr;
        size_t row = 0;
        // This has to come first: a source may also write the frame state that the sigma and the
        // decoding below read for this group.
        VOG_RETURN_IF_ERROR(source->MakeGroup(group, thread, &passes, &row));
        if (filter) {
          // Only the group's cells (and at the frame's edges their mirrored
          // margin) are written; a neighbour's cells are read only once
          // that group is done too.
          VOG_RETURN_IF_ERROR(ComputeEpfInverseSigma(header.restoration_filter,
                                                     GroupBlockRect(grid, group), *decoder->shared,
                                                     &decoder->inverse_sigma));
        }
        PipelineGroupInput input = pipeline->GetInputBuffers(group, thread);
        VOG_RETURN_IF_ERROR(DecodeGroupFromEncoderCoefficients(header, *passes, group, row, decoder,
                                                               &caches[thread], input));
        for (size_t i = 0; i < num_extra_channels; ++i) {
          VOG_RETURN_IF_ERROR(ZeroFillChannel(input, 3 + i));
        }
        if (noise) {
          VOG_RETURN_IF_ERROR(
              GenerateGroupNoise(decoder, grid, header, num_extra_channels, group, thread));
        }
        // Handing the group over comes last, after its colour, extra and noise channels are all
        // written, since the pipeline may then draw from them.
        return input.Done();
      });
}

}  // namespace vog
