// SPDX-License-Identifier: BSD-3-Clause
// The render pipeline that keeps one whole-frame plane per channel and runs
// every stage over whole planes once all groups of a pass are delivered.
#ifndef RENDER_FULL_FRAME_PIPELINE_H_
#define RENDER_FULL_FRAME_PIPELINE_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include <vog/memory_manager.h>

#include "core/image_plane.h"
#include "core/status.h"
#include "render/render_pipeline.h"

namespace vog {

std::unique_ptr<RenderPipeline> CreateFullFrameRenderPipeline(const VogMemoryManager* manager);

class FullFrameRenderPipeline : public RenderPipeline {
 public:
  explicit FullFrameRenderPipeline(const VogMemoryManager* manager) : RenderPipeline(manager) {}

  uint64_t passes_rendered() const { return passes_rendered_.load(std::memory_order_acquire); }

 protected:
  GroupInputBuffer GroupInputBufferOf(size_t group, size_t thread, size_t channel) override;
  Status RenderGroup(size_t group, size_t thread) override;
  Status AllocateThreadBuffers(size_t num_threads, bool by_group) override;

 private:
  // Runs every stage over whole planes, starting from the channel planes.
  Status RenderFrame(size_t thread);

  // The group input of every channel: its whole image at the first stage's
  // resolution with a margin of 16 samples on every side, so sample (x, y)
  // lies at column 16 + x of row 16 + y. Rendering never replaces them: the
  // next pass is delivered into the same planes.
  std::vector<ImagePlane> channel_planes_;
  // Only the thread whose delivery completes a pass moves this on, so each
  // pass renders once even when the last groups finish at the same time.
  std::atomic<uint64_t> passes_rendered_{0};
};

}  // namespace vog

#endif  // RENDER_FULL_FRAME_PIPELINE_H_
