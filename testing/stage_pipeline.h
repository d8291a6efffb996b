// SPDX-License-Identifier: BSD-3-Clause
// Renders whole planes through a list of real render stages followed by a
// collector, with either pipeline and any number of threads, for the tests
// and benchmarks of individual stages.
#ifndef TESTING_STAGE_PIPELINE_H_
#define TESTING_STAGE_PIPELINE_H_

#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "core/frame_grid.h"
#include "core/allocator.h"
#include "core/status.h"
#include "render/render_pipeline.h"
#include "testing/render_test_stages.h"

namespace vog {
namespace testing {

// One plane per channel, row-major.
using StagePlanes = std::vector<std::vector<float>>;

struct StageRender {
  Status status = STATUS_OK;
  // The collector's planes at the output resolution.
  StagePlanes samples;
};

// A frame grid of xsize × ysize with 256-pixel groups (shift 1: 256, 0:
// 128, ...), no chroma subsampling unless asked, no upsampling.
inline FrameGrid StageTestGrid(size_t xsize, size_t ysize, uint32_t group_shift = 1,
                               uint32_t hshift = 0, uint32_t vshift = 0) {
  FrameGrid grid;
  grid.Set(xsize, ysize, group_shift, hshift, vshift, /*is_modular=*/false, 1);
  return grid;
}

// Builds the pipeline from `stages` plus a collector of all `channels`,
// prepares it for `threads` threads and delivers every group of `input`
// (each channel at its pipeline-input resolution, `input_xsize[c]` wide) in
// the order of `groups` (all groups in index order when empty).
inline StageRender RenderStages(const VogMemoryManager* manager,
                                std::vector<std::unique_ptr<RenderStage>> stages, size_t channels,
                                const FrameGrid& grid, const StagePlanes& input, size_t threads,
                                bool full_frame, std::vector<size_t> groups = {}) {
  StageRender result;
  RenderPipelineBuilder builder(manager, channels, full_frame);
  for (std::unique_ptr<RenderStage>& stage : stages) {
    result.status = builder.AddStage(std::move(stage));
    if (!result.status.ok()) return result;
  }
  const size_t width = grid.xsize_upsampled, height = grid.ysize_upsampled;
  CollectStage* collect = new CollectStage(channels, width, height);
  result.status = builder.AddStage(std::unique_ptr<RenderStage>(collect));
  if (!result.status.ok()) return result;
  auto made = builder.Finalize(grid);
  if (!made.ok()) {
    result.status = made.status();
    return result;
  }
  RenderPipeline& pipeline = *made.value();
  result.status = pipeline.PrepareForThreads(threads, false);
  if (!result.status.ok()) return result;
  if (groups.empty()) {
    for (size_t g = 0; g < grid.num_groups; ++g) groups.push_back(g);
  }
  std::atomic<size_t> next{0};
  std::atomic<int32_t> failure{STATUS_OK};
  auto worker = [&](size_t thread) {
    for (size_t i; (i = next.fetch_add(1)) < groups.size();) {
      const size_t g = groups[i];
      PipelineGroupInput group = pipeline.GetInputBuffers(g, thread);
      const size_t gx = g % grid.xsize_groups, gy = g / grid.xsize_groups;
      for (size_t c = 0; c < channels; ++c) {
        const GroupInputBuffer buffer = group.Buffer(c);
        const StageChannelPair shift = pipeline.channel_shift(0, c);
        const size_t channel_width = (width + (size_t{1} << shift.x) - 1) >> shift.x;
        const size_t x0 = (gx * grid.group_dim) >> shift.x, y0 = (gy * grid.group_dim) >> shift.y;
        for (size_t y = 0; y < buffer.rect.ysize; ++y) {
          memcpy(buffer.plane->Row<float>(buffer.rect.y0 + y) + buffer.rect.x0,
                 &input[c][(y0 + y) * channel_width + x0], buffer.rect.xsize * sizeof(float));
        }
      }
      const Status status = group.Done();
      if (!status.ok()) failure = status.code();
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker, t);
  for (std::thread& t : pool) t.join();
  result.status = Status(failure.load());
  for (size_t c = 0; c < channels; ++c) result.samples.push_back(collect->samples(c));
  return result;
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_STAGE_PIPELINE_H_
