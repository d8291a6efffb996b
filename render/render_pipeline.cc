// SPDX-License-Identifier: BSD-3-Clause
// The pipeline base: preparation for threads, group delivery, and the
// builder's validation and resolution/context tables.
#include "render/render_pipeline.h"

#include <new>
#include <utility>

#include "render/full_frame_pipeline.h"
#include "render/groupwise_pipeline.h"
#include "render/list_resize.h"
#include "render/pipeline_geometry.h"

namespace vog {

// Builds a render pipeline from a list of stages and takes its input group by group. Finalize
// checks the stages, fills flat tables of mode, resolution and context, indexed by stage ×
// channels + channel, and only then hands over the stages and calls Init. A group is delivered in
// two steps: GetInputBuffers returns a handle for a group and thread, and Done on that handle
// counts the delivery and starts rendering. Thread preparation visits the stages first and
// allocates the pipeline's own buffers last.
Status RenderPipeline::PrepareForThreads(size_t num_threads, bool by_group) {
  for (const std::unique_ptr<RenderStage>& stage : stages_) {
    VOG_RETURN_IF_ERROR(stage->PrepareForThreads(num_threads));
  }
  return AllocateThreadBuffers(num_threads, by_group);
}

PipelineGroupInput RenderPipeline::GetInputBuffers(size_t group, size_t thread) {
  return PipelineGroupInput(this, group, thread);
}

Status PipelineGroupInput::Done() {
  if (pipeline_ == nullptr) return VOG_FAILURE("group input without a pipeline");
  // The counter array has num_groups entries, so the index has to be checked before the increment.
  if (group_ >= pipeline_->frame_grid_.num_groups) {
    return VOG_FAILURE("group %zu of %zu", group_,
                       static_cast<size_t>(pipeline_->frame_grid_.num_groups));
  }
  // Sequentially consistent, so that of two groups finishing at once at
  // least one sees both counts (the full-frame pipeline renders on whichever
  // thread completes a pass), and that thread sees the other's samples.
  pipeline_->group_done_count_[group_].fetch_add(1, std::memory_order_seq_cst);
  // Comes after the increment, so that rendering already sees this group as delivered.
  return pipeline_->RenderGroup(group_, thread_);
}

Status RenderPipelineBuilder::AddStage(std::unique_ptr<RenderStage> stage) {
  if (stage == nullptr) return VOG_FAILURE("no stage to add");
  try {
    // If push_back throws, the list is unchanged and the stage is freed along with the parameter.
    stages_.push_back(std::move(stage));
  } catch (const std::bad_alloc&) {
    return VOG_FAILURE("out of memory for the stage list");
  }
  return STATUS_OK;
}

Status RenderPipelineBuilder::ReplaceLastStage(std::unique_ptr<RenderStage> stage) {
  if (stage == nullptr) return VOG_FAILURE("no stage to put in place");
  if (stages_.empty()) return VOG_FAILURE("no stage to replace");
  stages_.back() = std::move(stage);
  return STATUS_OK;
}

// Takes the result of a stage factory directly, so a failed creation is returned as this call's
// status.
Status RenderPipelineBuilder::AddStage(StageOrStatus made) {
  if (!made.ok()) return made.status();
  return AddStage(std::move(made).value());
}

ValueOrStatus<std::unique_ptr<RenderPipeline>> RenderPipelineBuilder::Finalize(
    const FrameGrid& grid) {
  // The builder holds no stages afterwards, whatever the result.
  std::vector<std::unique_ptr<RenderStage>> stages = std::move(stages_);
  stages_.clear();
  const size_t n = stages.size();
  const size_t m = num_channels_;
  if (n == 0) return VOG_FAILURE("a pipeline needs at least one stage");
  for (size_t c = 0; c < m; ++c) {
    // The tables below give the last stage's input shift (0, 0), which leaves no room for
    // magnification there.
    if (stages[n - 1]->ChannelMode(c) == CHANNEL_IN_OUT) {
      return VOG_FAILURE("last stage %s magnifies channel %zu", stages[n - 1]->GetName(), c);
    }
  }
  for (const std::unique_ptr<RenderStage>& stage : stages) {
    // Magnification is at most 8 per direction: output row lists hold at most
    // 8 pointers.
    if (stage->shift_x() > 3 || stage->shift_y() > 3) {
      return VOG_FAILURE("stage %s magnifies by more than 8", stage->GetName());
    }
  }

  std::unique_ptr<RenderPipeline> pipeline =
      full_frame_ ? CreateFullFrameRenderPipeline(memory_manager_)
                  : CreateGroupwiseRenderPipeline(memory_manager_);
  if (pipeline == nullptr) return VOG_FAILURE("out of memory for the pipeline");
  RenderPipeline& p = *pipeline;
  p.num_channels_ = m;
  // Keeps n × m from wrapping; the + 1 also avoids dividing by zero when there are no channels.
  if (n > SIZE_MAX / (m + 1)) return VOG_FAILURE("too many stages and channels");
  VOG_RETURN_IF_ERROR(ResizeList(&p.modes_, n * m));
  VOG_RETURN_IF_ERROR(ResizeList(&p.channel_shift_, n * m));
  VOG_RETURN_IF_ERROR(ResizeList(&p.stage_padding_, n * m));
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < m; ++c) {
      const RenderChannelMode mode = stages[i]->ChannelMode(c);
      // Compares against the highest accepted mode, so the check relies on the order of the enum
      // values.
      if (mode > CHANNEL_INPUT_ONLY) {
        return VOG_FAILURE("stage %s gives mode %u", stages[i]->GetName(), static_cast<unsigned>(mode));
      }
      p.modes_[i * m + c] = mode;
    }
  }

  // Context: only magnifying stages add their borders, converted to the
  // resolution at their input.
  for (size_t i = n - 1; i-- > 0;) {
    const RenderStage& s = *stages[i];
    for (size_t c = 0; c < m; ++c) {
      StageChannelPair pad = p.stage_padding_[(i + 1) * m + c];
      if (p.modes_[i * m + c] == CHANNEL_IN_OUT) {
        // If the next stage needs 4 samples of context, a stage with shift 1 and border 2 needs 4
        // / 2 + 2 = 4 at its input.
        pad.x = ShiftCeil(pad.x, s.shift_x()) + s.border_x();
        pad.y = ShiftCeil(pad.y, s.shift_y()) + s.border_y();
      }
      p.stage_padding_[i * m + c] = pad;
    }
  }

  p.frame_grid_ = grid;
  p.group_done_count_.reset(new (std::nothrow) std::atomic<uint32_t>[grid.num_groups]);
  if (grid.num_groups != 0 && p.group_done_count_ == nullptr) {
    return VOG_FAILURE("out of memory for %zu group counters",
                       static_cast<size_t>(grid.num_groups));
  }
  for (uint64_t g = 0; g < grid.num_groups; ++g) {
    // Stored explicitly because before C++20 a default-constructed atomic has no defined value.
    // Relaxed order is enough while no other thread knows the pipeline.
    p.group_done_count_[g].store(0, std::memory_order_relaxed);
  }

  // Resolution: every channel reaches shift (0, 0) after its last magnifying
  // stage.
  for (size_t c = 0; c < m; ++c) {
    StageChannelPair shift;
    // Adds up the shifts of all magnifying stages, which is the channel's shift at the first
    // input. Two stages of shift 1 before an output stage give 2, and the table then reads 2, 1,
    // 0.
    for (size_t i = 0; i + 1 < n; ++i) {
      if (p.modes_[i * m + c] == CHANNEL_IN_OUT) {
        shift.x += stages[i]->shift_x();
        shift.y += stages[i]->shift_y();
      }
    }
    p.channel_shift_[c] = shift;
    for (size_t i = 1; i < n; ++i) {
      // The entry for stage i describes its input, so it is the stage before it whose shift is
      // taken off.
      if (p.modes_[(i - 1) * m + c] == CHANNEL_IN_OUT) {
        shift.x -= stages[i - 1]->shift_x();
        shift.y -= stages[i - 1]->shift_y();
      }
      p.channel_shift_[i * m + c] = shift;
    }
  }

  // Moved only now, since the loops above still read the local list, and before Init, which then
  // finds stages and tables complete.
  p.stages_ = std::move(stages);
  VOG_RETURN_IF_ERROR(p.Init());
  return pipeline;
}

}  // namespace vog
