// SPDX-License-Identifier: BSD-3-Clause
// The render pipeline that never holds a whole frame: small per-thread (or
// per-group) input planes, saved edge strips between groups, and per-thread
// ring buffers for the stages that magnify.
#ifndef RENDER_GROUPWISE_PIPELINE_H_
#define RENDER_GROUPWISE_PIPELINE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include <vog/memory_manager.h>

#include "core/image_plane.h"
#include "core/rect.h"
#include "core/status.h"
#include "render/group_border_tracker.h"
#include "render/render_pipeline.h"

namespace vog {

std::unique_ptr<RenderPipeline> CreateGroupwiseRenderPipeline(const VogMemoryManager* manager);

class GroupwiseRenderPipeline : public RenderPipeline {
 public:
  explicit GroupwiseRenderPipeline(const VogMemoryManager* manager) : RenderPipeline(manager) {}

  void ClearDone(size_t group) override { tracker_.ClearDone(group); }
  void ReleaseThreadBuffers(size_t thread) override;

  // Geometry, for tests and benchmarks.
  StageChannelPair group_border() const { return {group_border_x_, group_border_y_}; }
  size_t data_border_x() const { return data_border_x_; }
  size_t data_border_y() const { return data_border_y_; }
  size_t first_trailing_stage() const { return first_trailing_stage_; }
  size_t first_image_stage() const { return first_image_stage_; }
  int32_t virtual_y_padding(size_t stage) const { return virtual_y_padding_[stage]; }
  int32_t x_padding(size_t stage) const { return x_padding_[stage]; }
  const ImagePlane& saved_rows(size_t c) const { return saved_rows_[c]; }
  const ImagePlane& saved_columns(size_t c) const { return saved_columns_[c]; }
  size_t num_group_input_sets() const { return group_buffers_.size(); }
  const ImagePlane& group_input_plane(size_t set, size_t c) const {
    return group_buffers_[set][c];
  }
  // The ring buffer of stage i for channel c on thread t (empty unless the
  // stage magnifies c).
  const ImagePlane& stage_buffer(size_t thread, size_t c, size_t stage) const {
    return stage_buffers_[thread][c][stage];
  }
  size_t num_stage_buffer_sets() const { return stage_buffers_.size(); }
  // Bytes of the planes the pipeline holds: per-thread (or per-group) input
  // sets, ring buffers and padding rows, and the frame-wide saved strips.
  size_t ThreadBufferBytes() const;
  size_t SavedStripBytes() const;

 protected:
  GroupInputBuffer GroupInputBufferOf(size_t group, size_t thread, size_t channel) override;
  Status RenderGroup(size_t group, size_t thread) override;
  Status AllocateThreadBuffers(size_t num_threads, bool by_group) override;
  Status Init() override;

 private:
  // Row addressing of one stage position for one channel: row y lies at
  // base + stride × (y AND mask).
  struct RowAddress {
    float* base = nullptr;
    int32_t mask = 0;
    ptrdiff_t stride = 0;
    float* Row(int32_t y) const { return base + stride * static_cast<ptrdiff_t>(y & mask); }
  };
  // Per-thread scratch of the row scheduler, sized once per loop.
  struct RowScratch {
    // [(stage + 1) × channels + channel]; stage −1 is the group input.
    std::vector<RowAddress> address;
    // Input row pointers of the stages before the trailing ones:
    // stage_rows[i] holds channels × (2·border_y + 1) pointers.
    std::vector<std::vector<float*>> stage_rows;
    // The row (relative to the stage's area) the list was last prepared for.
    std::vector<int64_t> prepared_row;
    std::vector<float*> trailing_rows;
    std::vector<float*> output_rows;
    std::vector<float*> padding_rows;
  };
  struct StageArea {
    Rect area;
    // Row range: start column, width and row limit.
    size_t start = 0;
    size_t width = 0;
    size_t row_limit = 0;
  };

  // Group sizes, channel image sizes and strip widths of channel c.
  size_t GroupInputXSize(size_t c) const;
  size_t GroupInputYSize(size_t c) const;
  size_t ChannelXSize(size_t c) const;
  size_t ChannelYSize(size_t c) const;
  // The room a group's samples of channel c take: a group, or the padded
  // frame when the frame is smaller than one.
  size_t GroupBufferXSize(size_t c) const;
  size_t GroupBufferYSize(size_t c) const;
  size_t StripWidth(size_t c) const;
  size_t StripHeight(size_t c) const;

  Status SaveStrips(size_t group, std::vector<ImagePlane>& input);
  Status LoadStrips(size_t group, const Rect& rect, std::vector<ImagePlane>& input);
  Status RenderOutsideFrame(size_t group, size_t thread);
  Rect FrameInImage() const;

  // The row scheduler of one released rectangle `rect` (the tracker's
  // units); (offset_x, offset_y) is its corner relative to the group's, in
  // the same units (negative when it starts in the neighbours' strips).
  Status RenderRectangle(size_t thread, std::vector<ImagePlane>& input, int64_t offset_x,
                         int64_t offset_y, const Rect& rect);
  // Paints part of the full image that the frame does not cover.
  Status RenderPadding(size_t thread, const Rect& part);
  void PrepareStageRows(size_t stage, int64_t y, const StageArea& area, RowScratch& scratch);

  // Keeps the group's own samples for stages that change the group input in
  // place beyond the rectangle: every rectangle of one delivery must start
  // from the delivered samples.
  Status SnapshotGroup(size_t group, std::vector<ImagePlane>& input, size_t thread);
  Status RestoreGroup(size_t group, std::vector<ImagePlane>& input, size_t thread);

  bool by_group_ = false;
  std::vector<ImagePlane> saved_rows_;
  std::vector<ImagePlane> saved_columns_;
  GroupBorderTracker tracker_;
  size_t group_border_x_ = 0;
  size_t group_border_y_ = 0;
  size_t upsampling_shift_ = 0;
  std::vector<std::vector<ImagePlane>> group_buffers_;
  size_t data_border_x_ = 0;
  size_t data_border_y_ = 0;
  // [thread][channel][stage]
  std::vector<std::vector<std::vector<ImagePlane>>> stage_buffers_;
  std::vector<ImagePlane> padding_buffers_;
  // [thread][channel]: copies of the group's own samples, only when
  // needs_group_snapshot_.
  std::vector<std::vector<ImagePlane>> snapshot_buffers_;
  bool needs_group_snapshot_ = false;
  std::vector<RowScratch> row_scratch_;
  std::vector<int32_t> any_channel_;
  std::vector<Rect> image_rect_;
  // [stage × channels + channel]: the last magnifying stage before, or −1.
  std::vector<int32_t> stage_input_;
  std::vector<int32_t> virtual_y_padding_;
  std::vector<int32_t> x_padding_;
  // Per stage: the first row (relative, in output-resolution rows) it
  // produces in a rectangle.
  std::vector<int64_t> first_rows_;
  // The first virtual row of a rectangle: early enough for every stage's
  // first row.
  int64_t first_virtual_row_ = 0;
  size_t first_trailing_stage_ = 0;
  FrameOrigin frame_origin_;
  size_t full_width_ = 0;
  size_t full_height_ = 0;
  size_t first_image_stage_ = 0;
};

}  // namespace vog

#endif  // RENDER_GROUPWISE_PIPELINE_H_
