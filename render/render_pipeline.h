// SPDX-License-Identifier: BSD-3-Clause
// The render pipeline interface shared by the group-wise and full-frame
// pipelines: per-stage channel resolutions and context, group input handles,
// preparation for a parallel loop.
#ifndef RENDER_RENDER_PIPELINE_H_
#define RENDER_RENDER_PIPELINE_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include <vog/memory_manager.h>

#include "core/frame_grid.h"
#include "core/image_plane.h"
#include "core/rect.h"
#include "core/status.h"
#include "render/render_stage.h"

namespace vog {

class PipelineGroupInput;

// A pair of log2 factors or sample counts, per stage and channel.
struct StageChannelPair {
  uint64_t x = 0;
  uint64_t y = 0;
};

// Where a producer writes one channel of a group: a float plane and the
// group's rectangle in it.
struct GroupInputBuffer {
  ImagePlane* plane = nullptr;
  Rect rect;
};

// Turns decoded planes of one frame into finished rows through an ordered
// list of stages. Made by RenderPipelineBuilder::Finalize; owns its stages.
class RenderPipeline {
 public:
  virtual ~RenderPipeline() = default;
  RenderPipeline(const RenderPipeline&) = delete;
  RenderPipeline& operator=(const RenderPipeline&) = delete;

  // Prepares every stage for `num_threads` threads (the first failure stops),
  // then makes the thread buffers. `by_group` gives every group its own input
  // set, which keeps a group's samples between two deliveries; otherwise each
  // thread has one set reused for every group it handles. Runs in a parallel
  // loop's init step, before any of its tasks.
  Status PrepareForThreads(size_t num_threads, bool by_group);

  // The handle through which a producer on thread `thread` writes group
  // `group` and reports it complete.
  PipelineGroupInput GetInputBuffers(size_t group, size_t thread);

  // Frees the buffers of thread `thread` (not the sets kept per group): called
  // on that thread once it has no group left in the loop, so that the frees
  // run beside the groups still rendering instead of all at once at the end.
  // The next PrepareForThreads makes them again.
  virtual void ReleaseThreadBuffers(size_t thread) { (void)thread; }

  // Forgets that the group's input was complete, so that its next delivery
  // renders the group and its borders again. Runs outside parallel loops.
  virtual void ClearDone(size_t group) { (void)group; }

  size_t num_stages() const { return stages_.size(); }
  size_t num_channels() const { return num_channels_; }
  RenderStage* stage(size_t i) const { return stages_[i].get(); }
  RenderChannelMode mode(size_t stage, size_t channel) const {
    return modes_[stage * num_channels_ + channel];
  }
  // log2 factors between channel c at the input of stage i and the output
  // resolution.
  StageChannelPair channel_shift(size_t stage, size_t channel) const {
    return channel_shift_[stage * num_channels_ + channel];
  }
  // Context around channel c at the input of stage i that stage i and every
  // later stage need together.
  StageChannelPair stage_padding(size_t stage, size_t channel) const {
    return stage_padding_[stage * num_channels_ + channel];
  }
  const FrameGrid& frame_grid() const { return frame_grid_; }
  // Deliveries of a group so far.
  uint32_t group_done_count(size_t group) const {
    return group_done_count_[group].load(std::memory_order_acquire);
  }

 protected:
  explicit RenderPipeline(const VogMemoryManager* manager) : memory_manager_(manager) {}

  // Channel c of group g for thread t.
  virtual GroupInputBuffer GroupInputBufferOf(size_t group, size_t thread, size_t channel) = 0;
  // Renders what the delivery of group g made renderable, on thread t.
  virtual Status RenderGroup(size_t group, size_t thread) = 0;
  virtual Status AllocateThreadBuffers(size_t num_threads, bool by_group) = 0;
  // Runs once from Finalize, after the tables are set.
  virtual Status Init() { return STATUS_OK; }

  const VogMemoryManager* memory_manager_;
  std::vector<std::unique_ptr<RenderStage>> stages_;
  size_t num_channels_ = 0;
  // [stage × channels + channel]
  std::vector<RenderChannelMode> modes_;
  std::vector<StageChannelPair> channel_shift_;
  std::vector<StageChannelPair> stage_padding_;
  FrameGrid frame_grid_;
  // One counter per group. 32 bits, so that a group re-delivered many times
  // never wraps back below the number of passes already rendered; atomic,
  // so that the thread that completes a pass of the full-frame pipeline sees
  // every other group's count and samples.
  std::unique_ptr<std::atomic<uint32_t>[]> group_done_count_;

 private:
  friend class RenderPipelineBuilder;
  friend class PipelineGroupInput;
};

// The producer's view of one group: one plane and rectangle per channel.
// Every sample of every rectangle must be written before Done; samples
// outside the rectangles belong to the pipeline. Valid until Done returns.
class PipelineGroupInput {
 public:
  PipelineGroupInput() = default;
  PipelineGroupInput(RenderPipeline* pipeline, size_t group, size_t thread)
      : pipeline_(pipeline), group_(group), thread_(thread) {}

  size_t num_channels() const { return pipeline_ == nullptr ? 0 : pipeline_->num_channels(); }
  // Channel c's plane and the group's rectangle in it; c < num_channels().
  GroupInputBuffer Buffer(size_t channel) const {
    return pipeline_->GroupInputBufferOf(group_, thread_, channel);
  }
  size_t group() const { return group_; }
  size_t thread() const { return thread_; }

  // Counts the delivery and renders, on the calling thread, whatever became
  // renderable. Fails for a handle without pipeline or a group out of range,
  // and passes up the first failure of rendering (rows written stay written).
  Status Done();

 private:
  RenderPipeline* pipeline_ = nullptr;
  size_t group_ = 0;
  size_t thread_ = 0;
};

// Collects the stages of one pipeline, validates them and builds it.
class RenderPipelineBuilder {
 public:
  // Every stage and every group input has `num_channels` channels.
  RenderPipelineBuilder(const VogMemoryManager* manager, size_t num_channels, bool full_frame)
      : memory_manager_(manager), num_channels_(num_channels), full_frame_(full_frame) {}

  // Appends a stage; none (a factory that made nothing) is refused with
  // STATUS_ERROR and the list is unchanged.
  Status AddStage(std::unique_ptr<RenderStage> stage);
  // Takes a factory's result: its failure is passed up unchanged, none is
  // refused as above. Optional stages are tested for none before this call.
  Status AddStage(StageOrStatus made);

  // Validates the stage list, derives the resolution and context tables and
  // creates and initialises the pipeline. Fails with no stage, with a last
  // stage that magnifies a channel, or with the pipeline's Init failure. The
  // builder holds no stages afterwards, whatever the result.
  ValueOrStatus<std::unique_ptr<RenderPipeline>> Finalize(const FrameGrid& grid);

  size_t num_stages() const { return stages_.size(); }
  // Puts `stage` in place of the last stage (for two stages that one does
  // in one pass); refused with STATUS_ERROR, the list unchanged, for none or
  // an empty list.
  Status ReplaceLastStage(std::unique_ptr<RenderStage> stage);

 private:
  const VogMemoryManager* memory_manager_;
  size_t num_channels_;
  bool full_frame_;
  std::vector<std::unique_ptr<RenderStage>> stages_;
};

}  // namespace vog

#endif  // RENDER_RENDER_PIPELINE_H_
