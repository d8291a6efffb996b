// SPDX-License-Identifier: BSD-3-Clause
// Group-wise pipeline: geometry, buffers, and the per-group flow of saving
// edge strips, asking the border tracker and loading neighbours' strips.
#include "render/groupwise_pipeline.h"

#include <algorithm>
#include <new>

#include "core/huge_pages.h"
#include "core/image_ops.h"
#include "render/list_resize.h"
#include "render/pipeline_geometry.h"

namespace vog {
namespace {

// Rows from_rect.y0 … + ysize, columns from_rect.x0 … + xsize of `from`
// into columns to_x0 … and rows to_y0 … of `to`, transposed: sample (x, y)
// of the rectangle lands at (to_x0 + y, to_y0 + x). Both planes hold floats.
Status CopyTransposedRect(const ImagePlane& from, const Rect& from_rect, ImagePlane* to,
                          uint64_t to_x0, uint64_t to_y0) {
  // The target rectangle has width and height swapped, since source rows become target columns.
  // Both checks come before any row pointer is formed.
  if (!from_rect.FitsIn(from.xsize(), from.ysize()) ||
      !Rect{to_x0, to_y0, from_rect.ysize, from_rect.xsize}.FitsIn(to->xsize(), to->ysize())) {
    return VOG_FAILURE("transposed rectangle outside its plane");
  }
  if (from.element_size() != sizeof(float) || to->element_size() != sizeof(float)) {
    return VOG_FAILURE("transposed copy of planes that are not float");
  }
  if (from_rect.empty()) return STATUS_OK;
  // Row by row of the source: its few columns go to as many rows of `to`,
  // each of which is written in order.
  const ptrdiff_t to_stride = static_cast<ptrdiff_t>(to->PixelsPerRow());
  float* out = to->Row<float>(to_y0) + to_x0;
  for (uint64_t y = 0; y < from_rect.ysize; ++y) {
    const float* in = from.Row<float>(from_rect.y0 + y) + from_rect.x0;
    for (uint64_t x = 0; x < from_rect.xsize; ++x) {
      out[static_cast<ptrdiff_t>(x) * to_stride + static_cast<ptrdiff_t>(y)] = in[x];
    }
  }
  return STATUS_OK;
}

// Smallest power of two not below the value: 5 gives 8, while 0 and 1 both give 1.
uint64_t NextPowerOfTwo(uint64_t value) {
  uint64_t p = 1;
  while (p < value) p <<= 1;
  return p;
}

}  // namespace

// The allocation does not throw; when memory runs out the caller gets a null pointer and must test
// for it.
std::unique_ptr<RenderPipeline> CreateGroupwiseRenderPipeline(const VogMemoryManager* manager) {
  return std::unique_ptr<RenderPipeline>(new (std::nothrow) GroupwiseRenderPipeline(manager));
}

// Samples a full group spans in channel c before the first stage. With group_dim 256 and an
// upsampling shift of 1, a channel shift of 1 gives (256 << 1) >> 1 = 256. Groups at the right
// edge may hold fewer; GroupInputBufferOf cuts them.
size_t GroupwiseRenderPipeline::GroupInputXSize(size_t c) const {
  return (frame_grid_.group_dim << upsampling_shift_) >> channel_shift(0, c).x;
}
size_t GroupwiseRenderPipeline::GroupInputYSize(size_t c) const {
  return (frame_grid_.group_dim << upsampling_shift_) >> channel_shift(0, c).y;
}
// Width of the whole channel before the first stage, from the upsampled frame size without block
// padding. Group rectangles and strip ranges are cut to it.
size_t GroupwiseRenderPipeline::ChannelXSize(size_t c) const {
  return ShiftCeil(frame_grid_.xsize_upsampled, channel_shift(0, c).x);
}
size_t GroupwiseRenderPipeline::ChannelYSize(size_t c) const {
  return ShiftCeil(frame_grid_.ysize_upsampled, channel_shift(0, c).y);
}
// A frame smaller than a group needs no full-size buffer, so the padded channel width caps the
// group width. The padded size is used here, not the one of ChannelXSize, which leaves room for
// whole blocks.
size_t GroupwiseRenderPipeline::GroupBufferXSize(size_t c) const {
  return std::min<size_t>(GroupInputXSize(c), ShiftCeil(frame_grid_.xsize_upsampled_padded,
                                                        channel_shift(0, c).x));
}
size_t GroupwiseRenderPipeline::GroupBufferYSize(size_t c) const {
  return std::min<size_t>(GroupInputYSize(c), ShiftCeil(frame_grid_.ysize_upsampled_padded,
                                                        channel_shift(0, c).y));
}
// Columns a neighbour may need from this side of a group edge. A rectangle can reach
// group_border_x_ pixels past the edge, and the stages read their padding beyond that, so both
// amounts are added at the channel's resolution.
size_t GroupwiseRenderPipeline::StripWidth(size_t c) const {
  return ShiftCeil(group_border_x_ << upsampling_shift_, channel_shift(0, c).x) +
         stage_padding(0, c).x;
}
size_t GroupwiseRenderPipeline::StripHeight(size_t c) const {
  return ShiftCeil(group_border_y_ << upsampling_shift_, channel_shift(0, c).y) +
         stage_padding(0, c).y;
}

// Derives all geometry from the frame grid and the stages' shifts and borders, in an order that
// matters: the group borders must be final before StripWidth and StripHeight are used, and these
// size the data borders and the saved planes. AllocateThreadBuffers builds on the results, so it
// has to run afterwards.
Status GroupwiseRenderPipeline::Init() {
  const size_t n = num_stages(), m = num_channels_;
  const FrameGrid& g = frame_grid_;
  if (g.xsize_groups == 0 || g.ysize_groups == 0 || g.xsize_padded == 0) {
    return VOG_FAILURE("frame grid without groups");
  }
  // The ratio of padded widths gives the upsampling factor; the loop turns it into a shift, so 1,
  // 2, 4 and 8 become 0, 1, 2 and 3. Larger factors are refused.
  const uint64_t factor = g.xsize_upsampled_padded / g.xsize_padded;
  upsampling_shift_ = 0;
  while ((uint64_t{1} << upsampling_shift_) < factor) ++upsampling_shift_;
  if (upsampling_shift_ > 3) return VOG_FAILURE("upsampling factor %llu", (unsigned long long)factor);
  const size_t u = upsampling_shift_;

  group_border_x_ = 0;
  group_border_y_ = 0;
  for (size_t c = 0; c < m; ++c) {
    const StageChannelPair shift = channel_shift(0, c), pad = stage_padding(0, c);
    if (shift.x > 3 || shift.y > 3) return VOG_FAILURE("channel %zu magnified too much", c);
    // Converts the channel's padding to pixels before upsampling, rounding up. A padding of 3 with
    // channel shift 0 and u = 1 needs 2 pixels; with channel shift 1 it needs 3. The widest need
    // of any channel wins.
    group_border_x_ = std::max<size_t>(group_border_x_, ShiftCeil(pad.x << shift.x, u));
    group_border_y_ = std::max<size_t>(group_border_y_, ShiftCeil(pad.y << shift.y, u));
  }
  // Every channel gets a whole number of border samples at its resolution.
  for (size_t c = 0; c < m; ++c) {
    const StageChannelPair shift = channel_shift(0, c);
    // A channel with shift 1 and u = 0 has one sample per 2 pixels, so a border of 3 becomes 4,
    // which is 2 samples. The multiples are powers of two, so a later rounding keeps the earlier
    // ones valid.
    if (shift.x >= u) group_border_x_ = RoundUpTo(group_border_x_, uint64_t{1} << (shift.x - u));
    if (shift.y >= u) group_border_y_ = RoundUpTo(group_border_y_, uint64_t{1} << (shift.y - u));
  }
  // Rectangles start on multiples of 4 columns: the edge-preserving filters
  // read their per-column pattern in aligned groups of 4.
  group_border_x_ = RoundUpTo(group_border_x_, 4);
  // The tracker's rectangles around a group stay ordered only while the
  // borders of both sides fit in the group.
  if (2 * group_border_x_ > g.group_dim || 2 * group_border_y_ > g.group_dim) {
    return VOG_FAILURE("stage context %zux%zu too wide for groups of %llu", group_border_x_,
                       group_border_y_, (unsigned long long)g.group_dim);
  }
  data_border_x_ = 0;
  data_border_y_ = 0;
  for (size_t c = 0; c < m; ++c) {
    // A strip holds samples of a single neighbour. If it were wider than a group, part of the
    // context would belong to the group beyond, which LoadStrips does not visit.
    if (StripWidth(c) > GroupInputXSize(c) || StripHeight(c) > GroupInputYSize(c)) {
      return VOG_FAILURE("edge strips of channel %zu wider than a group", c);
    }
    // One border serves all channels, so the data begins at the same column and row in each
    // channel's buffer, whatever its own strip size.
    data_border_x_ = std::max(data_border_x_, StripWidth(c));
    data_border_y_ = std::max(data_border_y_, StripHeight(c));
  }
  data_border_x_ = RoundUpTo(data_border_x_, 4);

  VOG_RETURN_IF_ERROR(ResizeList(&saved_rows_, m));
  VOG_RETURN_IF_ERROR(ResizeList(&saved_columns_, m));
  for (size_t c = 0; c < m; ++c) {
    const StageChannelPair shift = channel_shift(0, c);
    const uint64_t rows_x = ShiftCeil(g.xsize_upsampled_padded, shift.x);
    // Each inner edge between group rows has two strips: slot 2e holds the last rows of group row
    // e and slot 2e + 1 the first rows of group row e + 1. Three group rows thus need 2·2 = 4
    // strips, and a single one needs none.
    const uint64_t rows_y = 2 * (g.ysize_groups - 1) * StripHeight(c);
    // Column strips are kept transposed, one plane row per strip column:
    // saving and loading a strip then walk its samples in order instead of
    // touching one cache line per image row.
    const uint64_t columns_x = ShiftCeil(g.ysize_upsampled_padded, shift.y);
    const uint64_t columns_y = 2 * (g.xsize_groups - 1) * StripWidth(c);
    VOG_ASSIGN_OR_RETURN(saved_rows_[c], CreateFloatPlane(memory_manager_, rows_x, rows_y));
    VOG_ASSIGN_OR_RETURN(saved_columns_[c],
                         CreateFloatPlane(memory_manager_, columns_x, columns_y));
    // Every strip is written once the groups on either side of its edge
    // render: their pages are mapped now in one call each, not one fault
    // per 4 KiB page in the middle of the rendering (about 1100 faults, a
    // millisecond on a 4 MP frame).
    for (ImagePlane* plane : {&saved_rows_[c], &saved_columns_[c]}) {
      PrefaultForWrite(plane->ByteRow(0), plane->bytes_per_row() * plane->allocated_ysize());
    }
  }
  VOG_RETURN_IF_ERROR(tracker_.Init(g));

  // Walks back over the final stages that have no in-out channel. The result is one past the last
  // stage with one, or 0 if there is none.
  first_trailing_stage_ = n;
  while (first_trailing_stage_ > 0) {
    bool magnifies = false;
    for (size_t c = 0; c < m; ++c) magnifies |= mode(first_trailing_stage_ - 1, c) == CHANNEL_IN_OUT;
    if (magnifies) break;
    --first_trailing_stage_;
  }

  std::vector<ChannelSize> sizes;
  VOG_RETURN_IF_ERROR(ResizeList(&sizes, m));
  // Stays at n when no stage switches to image dimensions. RenderGroup and AllocateThreadBuffers
  // compare it with n to decide whether anything has to be painted around the frame.
  first_image_stage_ = n;
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < m; ++c) {
      const StageChannelPair shift = channel_shift(i, c);
      sizes[c] = {ShiftCeil(g.xsize_upsampled, shift.x), ShiftCeil(g.ysize_upsampled, shift.y)};
    }
    VOG_RETURN_IF_ERROR(stage(i)->SetInputSizes(sizes));
    if (stage(i)->SwitchToImageDimensions()) {
      if (i < first_trailing_stage_) {
        return VOG_FAILURE("stage %s switches to image dimensions before a magnifying stage",
                           stage(i)->GetName());
      }
      // The switching stage itself still gets frame sizes; those after it work on the full image.
      // That is why the loop stops here and the next one hands out the image size.
      first_image_stage_ = i + 1;
      stage(i)->GetImageDimensions(&full_width_, &full_height_, &frame_origin_);
      break;
    }
  }
  for (size_t i = first_image_stage_; i < n; ++i) {
    if (stage(i)->SwitchToImageDimensions()) {
      return VOG_FAILURE("a second stage switches to image dimensions");
    }
    for (size_t c = 0; c < m; ++c) sizes[c] = {full_width_, full_height_};
    VOG_RETURN_IF_ERROR(stage(i)->SetInputSizes(sizes));
  }

  VOG_RETURN_IF_ERROR(ResizeList(&any_channel_, n));
  VOG_RETURN_IF_ERROR(ResizeList(&image_rect_, n));
  VOG_RETURN_IF_ERROR(ResizeList(&stage_input_, n * m));
  VOG_RETURN_IF_ERROR(ResizeList(&virtual_y_padding_, n));
  VOG_RETURN_IF_ERROR(ResizeList(&x_padding_, n));
  VOG_RETURN_IF_ERROR(ResizeList(&first_rows_, n));
  for (size_t i = 0; i < n; ++i) {
    any_channel_[i] = 0;
    for (size_t c = 0; c < m; ++c) {
      // The last channel the stage does not ignore stands for its resolution below; a stage that
      // ignores all of them falls back to channel 0.
      if (mode(i, c) != CHANNEL_IGNORED) any_channel_[i] = static_cast<int32_t>(c);
    }
    const StageChannelPair shift = channel_shift(i, any_channel_[i]);
    image_rect_[i] = Rect{0, 0, ShiftCeil(g.xsize_upsampled, shift.x),
                          ShiftCeil(g.ysize_upsampled, shift.y)};
  }
  for (size_t c = 0; c < m; ++c) {
    int32_t last = -1;
    for (size_t i = 0; i < n; ++i) {
      // Names the stage whose output buffer feeds channel c here, or −1 for the group input.
      // In-place stages do not change it: with in-out stages 0 and 2, stages 0 to 3 read from −1,
      // 0, 0 and 2.
      stage_input_[i * m + c] = last;
      if (mode(i, c) == CHANNEL_IN_OUT) last = static_cast<int32_t>(i);
    }
  }
  std::fill(virtual_y_padding_.begin(), virtual_y_padding_.end(), 0);
  std::fill(x_padding_.begin(), x_padding_.end(), 0);
  for (size_t c = 0; c < m; ++c) {
    int64_t ypad = 0, xpad = 0;
    for (size_t i = n; i-- > 0;) {
      if (mode(i, c) != CHANNEL_IGNORED) {
        // Recorded before the stage's own border is added, so it says how far beyond the rectangle
        // the stage must produce output for later stages. The maximum covers the most demanding
        // channel.
        virtual_y_padding_[i] = std::max<int32_t>(virtual_y_padding_[i], ypad);
        x_padding_[i] = std::max<int32_t>(x_padding_[i], xpad);
      }
      if (mode(i, c) == CHANNEL_IN_OUT) {
        const uint64_t cy = channel_shift(i, c).y;
        // Rows are counted at full output resolution, columns at the stage's own. If later stages
        // need 3 rows, a stage with border 1 and channel shift 1 needs (2 + 1) << 1 = 6. Walking
        // from the last stage to the first lets these needs add up.
        ypad = (static_cast<int64_t>(ShiftCeil(ypad, cy)) + stage(i)->border_y()) << cy;
        xpad = static_cast<int64_t>(ShiftCeil(xpad, stage(i)->shift_x())) + stage(i)->border_x();
      }
    }
  }

  // A stage whose rows each make 2^sy output rows must produce its first row
  // at or above the first output row later stages need: its lower limit is
  // its virtual padding rounded up to whole rows of its own. The first
  // virtual row of a rectangle reaches back far enough for every stage.
  int32_t v_max = 0;
  for (size_t i = 0; i < n; ++i) v_max = std::max(v_max, virtual_y_padding_[i]);
  first_virtual_row_ = -v_max;
  for (size_t i = 0; i < n; ++i) {
    const int64_t step = int64_t{1} << channel_shift(i, any_channel_[i]).y;
    // A padding of 3 with a step of 2 gives −((3 + 1) / 2)·2 = −4. If 3 is also the largest
    // padding, the first virtual row moves from −3 to −4 with it.
    first_rows_[i] = -((virtual_y_padding_[i] + step - 1) / step) * step;
    first_virtual_row_ =
        std::min<int64_t>(first_virtual_row_, first_rows_[i] + v_max - virtual_y_padding_[i]);
  }

  // Stages that change the group input in place and also work beyond the
  // rectangle (for the context of later stages) would change the samples of
  // the next rectangle of the same delivery a second time.
  needs_group_snapshot_ = false;
  for (size_t i = 0; i < first_trailing_stage_; ++i) {
    if (virtual_y_padding_[i] == 0 && x_padding_[i] == 0) continue;
    for (size_t c = 0; c < m; ++c) {
      // An input index below 0 means that no in-out stage has run on this channel yet, so the
      // in-place stage writes straight into the group buffer.
      if (mode(i, c) == CHANNEL_IN_PLACE && stage_input_[i * m + c] < 0) {
        needs_group_snapshot_ = true;
      }
    }
  }
  return STATUS_OK;
}

// The part of the frame visible in the full image, in image coordinates. The origin may be
// negative: a frame of 100 columns at −20 in an image 60 wide covers 0 to 60. A frame entirely
// outside gives an empty rectangle at 0, 0.
Rect GroupwiseRenderPipeline::FrameInImage() const {
  const int64_t x0 = frame_origin_.x0, y0 = frame_origin_.y0;
  const int64_t x1 = x0 + static_cast<int64_t>(frame_grid_.xsize_upsampled);
  const int64_t y1 = y0 + static_cast<int64_t>(frame_grid_.ysize_upsampled);
  const int64_t cx0 = std::max<int64_t>(x0, 0), cy0 = std::max<int64_t>(y0, 0);
  const int64_t cx1 = std::min<int64_t>(x1, full_width_);
  const int64_t cy1 = std::min<int64_t>(y1, full_height_);
  if (cx1 <= cx0 || cy1 <= cy0) return Rect{};
  return Rect{static_cast<uint64_t>(cx0), static_cast<uint64_t>(cy0),
              static_cast<uint64_t>(cx1 - cx0), static_cast<uint64_t>(cy1 - cy0)};
}

// Needs the results of Init. With by_group each group owns an input set that outlives the call
// rendering it; otherwise each thread reuses one set for group after group. The remaining buffers
// are per thread in both modes.
Status GroupwiseRenderPipeline::AllocateThreadBuffers(size_t num_threads, bool by_group) {
  const size_t n = num_stages(), m = num_channels_;
  const size_t u = upsampling_shift_;
  by_group_ = by_group;
  const size_t sets = by_group ? frame_grid_.num_groups : num_threads;
  // The list only grows here, so a later call with fewer threads leaves existing sets in place.
  if (group_buffers_.size() < sets) VOG_RETURN_IF_ERROR(ResizeList(&group_buffers_, sets));
  // Sets made before are kept; a set released by its thread is made again.
  for (size_t s = 0; s < sets; ++s) {
    VOG_RETURN_IF_ERROR(ResizeList(&group_buffers_[s], m));
    for (size_t c = 0; c < m; ++c) {
      if (group_buffers_[s][c].HasStorage()) continue;
      VOG_ASSIGN_OR_RETURN(group_buffers_[s][c],
                           CreateFloatPlane(memory_manager_, GroupBufferXSize(c) + 2 * data_border_x_,
                                            GroupBufferYSize(c) + 2 * data_border_y_,
                                            kRowXOffset));
    }
  }

  // Rows are no wider than a group, nor than the frame.
  const size_t row_width =
      std::min<size_t>(frame_grid_.group_dim, frame_grid_.xsize_padded) << u;
  const size_t ring_width = row_width + ((2 * data_border_x_) << u) + 32;
  VOG_RETURN_IF_ERROR(ResizeList(&stage_buffers_, num_threads));
  for (size_t t = 0; t < num_threads; ++t) {
    VOG_RETURN_IF_ERROR(ResizeList(&stage_buffers_[t], m));
    for (size_t c = 0; c < m; ++c) {
      VOG_RETURN_IF_ERROR(ResizeList(&stage_buffers_[t][c], n));
      uint64_t next_border = 0;
      for (size_t i = n; i-- > 0;) {
        if (mode(i, c) != CHANNEL_IN_OUT) continue;
        // The ring must hold all rows the next in-out stage of this channel reads at once, plus
        // those one step of this stage adds. A next border of 3 and shift_y 1 give 2·3 + 2 = 8
        // rows; a next border of 2 and shift 0 give 5, rounded to 8. The last such stage has no
        // reader with a border.
        const uint64_t rows = NextPowerOfTwo(2 * next_border + (uint64_t{1} << stage(i)->shift_y()));
        VOG_ASSIGN_OR_RETURN(stage_buffers_[t][c][i],
                             CreateFloatPlane(memory_manager_, ring_width, rows));
        next_border = stage(i)->border_y();
      }
    }
  }

  if (first_image_stage_ < n) {
    const Rect f = FrameInImage();
    // The widest rectangle RenderOutsideFrame can ask for is the space left of the frame, the
    // space right of it, or one group. With the frame out of sight f is empty, so right becomes
    // the whole image width.
    const size_t left = f.x0, right = full_width_ - (f.x0 + f.xsize);
    const size_t width = ((2 * data_border_x_) << u) + 32 +
                         std::max({left, static_cast<size_t>(frame_grid_.group_dim << u), right});
    VOG_RETURN_IF_ERROR(ResizeList(&padding_buffers_, num_threads));
    for (size_t t = 0; t < num_threads; ++t) {
      padding_buffers_[t] = ImagePlane();
      VOG_ASSIGN_OR_RETURN(padding_buffers_[t], CreateFloatPlane(memory_manager_, width, m));
    }
  }

  if (needs_group_snapshot_) {
    VOG_RETURN_IF_ERROR(ResizeList(&snapshot_buffers_, num_threads));
    for (size_t t = 0; t < num_threads; ++t) {
      // ReleaseThreadBuffers clears the list to size 0, so a released set is made again here while
      // the others are kept.
      if (snapshot_buffers_[t].size() == m) continue;
      VOG_RETURN_IF_ERROR(ResizeList(&snapshot_buffers_[t], m));
      for (size_t c = 0; c < m; ++c) {
        // No room for borders is needed: only the group's own samples are saved, and LoadStrips
        // fills the surroundings anew for every rectangle.
        VOG_ASSIGN_OR_RETURN(snapshot_buffers_[t][c],
                             CreateFloatPlane(memory_manager_, GroupBufferXSize(c),
                                              GroupBufferYSize(c)));
      }
    }
  }

  VOG_RETURN_IF_ERROR(ResizeList(&row_scratch_, num_threads));
  for (RowScratch& scratch : row_scratch_) {
    VOG_RETURN_IF_ERROR(ResizeList(&scratch.address, (n + 1) * m));
    VOG_RETURN_IF_ERROR(ResizeList(&scratch.stage_rows, n));
    VOG_RETURN_IF_ERROR(ResizeList(&scratch.prepared_row, n));
    for (size_t i = 0; i < n; ++i) {
      // One window of rows per channel: the current row with border_y rows above and below it.
      VOG_RETURN_IF_ERROR(ResizeList(&scratch.stage_rows[i], m * (2 * stage(i)->border_y() + 1)));
    }
    VOG_RETURN_IF_ERROR(ResizeList(&scratch.trailing_rows, m));
    // Eight rows per channel suffice for the largest magnification Init accepts, a shift of 3.
    VOG_RETURN_IF_ERROR(ResizeList(&scratch.output_rows, m * 8));
    VOG_RETURN_IF_ERROR(ResizeList(&scratch.padding_rows, m));
  }
  return STATUS_OK;
}

// Drops the planes but keeps the outer lists, so RenderGroup's size checks still pass for this
// thread. AllocateThreadBuffers must therefore run again before the thread renders. Thread numbers
// past the lists are ignored.
void GroupwiseRenderPipeline::ReleaseThreadBuffers(size_t thread) {
  // Sets kept per group hold samples between deliveries.
  if (by_group_) return;
  if (thread < group_buffers_.size()) {
    for (ImagePlane& plane : group_buffers_[thread]) plane = ImagePlane();
  }
  if (thread < stage_buffers_.size()) {
    for (std::vector<ImagePlane>& stages : stage_buffers_[thread]) {
      for (ImagePlane& plane : stages) plane = ImagePlane();
    }
  }
  if (thread < padding_buffers_.size()) padding_buffers_[thread] = ImagePlane();
  if (thread < snapshot_buffers_.size()) snapshot_buffers_[thread].clear();
}

// Tells the caller where to write a group's samples. Just the choice of plane depends on the
// thread; the rectangle follows from group and channel, which is why SaveStrips and the snapshot
// methods can pass thread 0. An unknown set or channel gives an empty buffer.
GroupInputBuffer GroupwiseRenderPipeline::GroupInputBufferOf(size_t group, size_t thread,
                                                             size_t channel) {
  const size_t set = by_group_ ? group : thread;
  if (set >= group_buffers_.size() || channel >= num_channels_) return GroupInputBuffer{};
  const size_t nx = frame_grid_.xsize_groups;
  const size_t gx = group % nx, gy = group / nx;
  const size_t gxs = GroupInputXSize(channel), gys = GroupInputYSize(channel);
  const size_t cw = ChannelXSize(channel), ch = ChannelYSize(channel);
  GroupInputBuffer buffer;
  buffer.plane = &group_buffers_[set][channel];
  // The data starts behind the borders, and groups at the frame's end are cut: in a channel 300
  // wide with groups of 128, the third has 300 − 256 = 44 columns. A group starting past the
  // channel's end gets size 0.
  buffer.rect = Rect{data_border_x_, data_border_y_,
                     gx * gxs < cw ? std::min(gxs, cw - gx * gxs) : 0,
                     gy * gys < ch ? std::min(gys, ch - gy * gys) : 0};
  return buffer;
}

// Copies the group's outermost samples to the shared planes before any stage changes them. Groups
// write to separate strips and separate ranges within a strip, so threads saving different groups
// do not touch the same samples.
Status GroupwiseRenderPipeline::SaveStrips(size_t group, std::vector<ImagePlane>& input) {
  const size_t nx = frame_grid_.xsize_groups, ny = frame_grid_.ysize_groups;
  const size_t gx = group % nx, gy = group / nx;
  for (size_t c = 0; c < num_channels_; ++c) {
    const GroupInputBuffer own = GroupInputBufferOf(group, 0, c);
    const size_t x0 = gx * GroupInputXSize(c), y0 = gy * GroupInputYSize(c);
    const size_t w = own.rect.xsize, h = own.rect.ysize;
    const size_t bx = StripWidth(c), by = StripHeight(c);
    const size_t dbx = data_border_x_, dby = data_border_y_;
    const ImagePlane& plane = input[c];
    // Strips of groups shorter or narrower than the strip reach into the
    // room around the data; those samples lie beyond the image and are never
    // read unmirrored.
    if (gy > 0) {
      // The group's first rows go to the second slot of the edge above it: for gy = 1 that is slot
      // 1, while group row 0 put its last rows in slot 0.
      VOG_RETURN_IF_ERROR(CopyPlaneRect(plane, Rect{dbx, dby, w, by}, &saved_rows_[c],
                                        Rect{x0, (2 * gy - 1) * by, w, by}));
    }
    if (gy + 1 < ny) {
      VOG_RETURN_IF_ERROR(CopyPlaneRect(plane, Rect{dbx, dby + h - by, w, by}, &saved_rows_[c],
                                        Rect{x0, 2 * gy * by, w, by}));
    }
    if (gx > 0) {
      // Column strips follow the same slot rule, with the group's first image row as the column
      // offset in the transposed plane.
      VOG_RETURN_IF_ERROR(CopyTransposedRect(plane, Rect{dbx, dby, bx, h}, &saved_columns_[c], y0,
                                             (2 * gx - 1) * bx));
    }
    if (gx + 1 < nx) {
      VOG_RETURN_IF_ERROR(CopyTransposedRect(plane, Rect{dbx + w - bx, dby, bx, h},
                                             &saved_columns_[c], y0, 2 * gx * bx));
    }
  }
  return STATUS_OK;
}

// Fills the room around the group's data with the neighbours' samples that rectangle r and its
// padding reach. Since r contains only parts GroupDone reported ready, the strips read here were
// saved by groups already done.
Status GroupwiseRenderPipeline::LoadStrips(size_t group, const Rect& r,
                                           std::vector<ImagePlane>& input) {
  const size_t nx = frame_grid_.xsize_groups, ny = frame_grid_.ysize_groups;
  const size_t gx = group % nx, gy = group / nx;
  const size_t u = upsampling_shift_;
  for (size_t c = 0; c < num_channels_; ++c) {
    const StageChannelPair shift = channel_shift(0, c), pad = stage_padding(0, c);
    // Away from the frame's edge the padding is subtracted from the start of the rectangle; this
    // keeps the result from dropping below 0.
    if ((r.x0 != 0 && (r.x0 << u) < pad.x) || (r.y0 != 0 && (r.y0 << u) < pad.y)) {
      return VOG_FAILURE("rectangle at %llu,%llu inside the first group's padding",
                         (unsigned long long)r.x0, (unsigned long long)r.y0);
    }
    const int64_t cw = ChannelXSize(c), ch = ChannelYSize(c);
    // Range of samples needed in the channel: the rectangle at channel resolution, widened by the
    // padding. At the frame's left and top edge it starts at 0 and at the far edges it ends with
    // the channel, because no neighbour exists there.
    const int64_t xs0 = r.x0 == 0 ? 0 : static_cast<int64_t>(ShiftCeil(r.x0 << u, shift.x)) - pad.x;
    const int64_t ys0 = r.y0 == 0 ? 0 : static_cast<int64_t>(ShiftCeil(r.y0 << u, shift.y)) - pad.y;
    const int64_t xs1 = std::min<int64_t>(ShiftCeil((r.x0 + r.xsize) << u, shift.x) + pad.x, cw);
    const int64_t ys1 = std::min<int64_t>(ShiftCeil((r.y0 + r.ysize) << u, shift.y) + pad.y, ch);
    if (xs0 < 0 || ys0 < 0 || xs1 < xs0 || ys1 < ys0) {
      return VOG_FAILURE("strip range of channel %zu outside the channel", c);
    }
    const int64_t gxs = GroupInputXSize(c), gys = GroupInputYSize(c);
    const int64_t x0 = gx * gxs, y0 = gy * gys;
    const int64_t x1 = std::min(x0 + gxs, cw), y1 = std::min(y0 + gys, ch);
    const int64_t bx = StripWidth(c), by = StripHeight(c);
    const int64_t dbx = data_border_x_, dby = data_border_y_;
    ImagePlane* plane = &input[c];
    const uint64_t width = xs1 - xs0, height = ys1 - ys0;
    if (ys0 < y0) {
      if (gy == 0) return VOG_FAILURE("strip above the first group row");
      // Reads the first slot of the edge above, the last rows of the group row over this one. The
      // strip spans the whole frame width, so this one copy also brings the samples of the
      // diagonal neighbours between xs0 and xs1.
      VOG_RETURN_IF_ERROR(CopyPlaneRect(saved_rows_[c], Rect{uint64_t(xs0), uint64_t((2 * gy - 2) * by), width, uint64_t(by)},
                                        plane, Rect{uint64_t(dbx + xs0 - x0), uint64_t(dby - by), width, uint64_t(by)}));
    }
    // Compared with the nominal end of the group, not the cut one. In the last group row ys1 is
    // limited to the channel height, so the condition stays false there.
    if (ys1 > static_cast<int64_t>(gy + 1) * gys) {
      if (gy + 1 >= ny) return VOG_FAILURE("strip below the last group row");
      VOG_RETURN_IF_ERROR(CopyPlaneRect(saved_rows_[c], Rect{uint64_t(xs0), uint64_t((2 * gy + 1) * by), width, uint64_t(by)},
                                        plane, Rect{uint64_t(dbx + xs0 - x0), uint64_t(dby + y1 - y0), width, uint64_t(by)}));
    }
    if (xs0 < x0) {
      if (gx == 0) return VOG_FAILURE("strip left of the first group column");
      // Transposes back: each saved row becomes one column again. The strip is placed so that its
      // last column touches the group's first at dbx.
      VOG_RETURN_IF_ERROR(CopyTransposedRect(saved_columns_[c], Rect{uint64_t(ys0), uint64_t((2 * gx - 2) * bx), height, uint64_t(bx)},
                                             plane, uint64_t(dbx - bx), uint64_t(dby + ys0 - y0)));
    }
    if (xs1 > static_cast<int64_t>(gx + 1) * gxs) {
      if (gx + 1 >= nx) return VOG_FAILURE("strip right of the last group column");
      VOG_RETURN_IF_ERROR(CopyTransposedRect(saved_columns_[c], Rect{uint64_t(ys0), uint64_t((2 * gx + 1) * bx), height, uint64_t(bx)},
                                             plane, uint64_t(dbx + x1 - x0), uint64_t(dby + ys0 - y0)));
    }
  }
  return STATUS_OK;
}

// Paints the image area the frame does not cover. Only groups on the frame's rim have something to
// do, each for the stretch beside it, and corner groups for the corner as well. Parts have no
// width or height where the frame reaches the image edge.
Status GroupwiseRenderPipeline::RenderOutsideFrame(size_t group, size_t thread) {
  const size_t nx = frame_grid_.xsize_groups, ny = frame_grid_.ysize_groups;
  const size_t gx = group % nx, gy = group / nx;
  const Rect f = FrameInImage();
  if (group == 0 && f.empty()) {
    // With no part of the frame visible no group borders the empty area, so group 0 paints the
    // whole image alone.
    return RenderPadding(thread, Rect{0, 0, full_width_, full_height_});
  }
  // The group's area in the full image, cut to the frame's visible part.
  const int64_t s = static_cast<int64_t>(frame_grid_.group_dim << upsampling_shift_);
  const int64_t ax0 = frame_origin_.x0 + static_cast<int64_t>(gx) * s;
  const int64_t ay0 = frame_origin_.y0 + static_cast<int64_t>(gy) * s;
  const int64_t qx0 = std::max<int64_t>(ax0, f.x0), qy0 = std::max<int64_t>(ay0, f.y0);
  const int64_t qx1 = std::min<int64_t>(ax0 + s, f.x0 + f.xsize);
  const int64_t qy1 = std::min<int64_t>(ay0 + s, f.y0 + f.ysize);
  // Skipping a hidden group leaves no gap: if the first group column lies left of the image, the
  // visible frame starts at column 0 and there is nothing to paint on that side.
  if (f.empty() || qx1 <= qx0 || qy1 <= qy0) return STATUS_OK;
  const uint64_t x0 = qx0, y0 = qy0, x1 = qx1, y1 = qy1;
  const uint64_t fw = full_width_, fh = full_height_;
  const bool left = gx == 0, top = gy == 0, right = gx + 1 == nx, bottom = gy + 1 == ny;
  // Each part of the image around the frame is painted by exactly one group.
  if (left && top) VOG_RETURN_IF_ERROR(RenderPadding(thread, Rect{0, 0, x0, y0}));
  if (top) VOG_RETURN_IF_ERROR(RenderPadding(thread, Rect{x0, 0, x1 - x0, y0}));
  if (left) VOG_RETURN_IF_ERROR(RenderPadding(thread, Rect{0, y0, x0, y1 - y0}));
  if (left && bottom) VOG_RETURN_IF_ERROR(RenderPadding(thread, Rect{0, y1, x0, fh - y1}));
  if (bottom) VOG_RETURN_IF_ERROR(RenderPadding(thread, Rect{x0, y1, x1 - x0, fh - y1}));
  if (top && right) VOG_RETURN_IF_ERROR(RenderPadding(thread, Rect{x1, 0, fw - x1, y0}));
  if (right) VOG_RETURN_IF_ERROR(RenderPadding(thread, Rect{x1, y0, fw - x1, y1 - y0}));
  if (right && bottom) VOG_RETURN_IF_ERROR(RenderPadding(thread, Rect{x1, y1, fw - x1, fh - y1}));
  return STATUS_OK;
}

// Keeps a copy of the group's samples as delivered, for RestoreGroup. It has to run before the
// first rectangle is rendered, while in-place stages have not changed them.
Status GroupwiseRenderPipeline::SnapshotGroup(size_t group, std::vector<ImagePlane>& input,
                                              size_t thread) {
  for (size_t c = 0; c < num_channels_; ++c) {
    const Rect own = GroupInputBufferOf(group, 0, c).rect;
    VOG_RETURN_IF_ERROR(CopyPlaneRect(input[c], own, &snapshot_buffers_[thread][c],
                                      Rect{0, 0, own.xsize, own.ysize}));
  }
  return STATUS_OK;
}

// Undoes the in-place changes of the previous rectangle within the group's own area. The borders
// are not restored; the LoadStrips call that follows refills those.
Status GroupwiseRenderPipeline::RestoreGroup(size_t group, std::vector<ImagePlane>& input,
                                             size_t thread) {
  for (size_t c = 0; c < num_channels_; ++c) {
    const Rect own = GroupInputBufferOf(group, 0, c).rect;
    VOG_RETURN_IF_ERROR(CopyPlaneRect(snapshot_buffers_[thread][c],
                                      Rect{0, 0, own.xsize, own.ysize}, &input[c], own));
  }
  return STATUS_OK;
}

// Call this once the group's input buffer is filled. It renders whatever became ready, which may
// include border areas of neighbours and may leave out this group's own borders; the neighbour
// that finishes later renders those.
Status GroupwiseRenderPipeline::RenderGroup(size_t group, size_t thread) {
  const size_t set = by_group_ ? group : thread;
  if (set >= group_buffers_.size() || thread >= stage_buffers_.size() ||
      thread >= row_scratch_.size()) {
    return VOG_FAILURE("group %zu on thread %zu without thread buffers", group, thread);
  }
  std::vector<ImagePlane>& input = group_buffers_[set];
  // Must come before GroupDone: once the group is marked, a neighbour on another thread may read
  // its strips at once. It must also precede rendering, which can change the input in place.
  VOG_RETURN_IF_ERROR(SaveStrips(group, input));
  if (first_image_stage_ < num_stages()) VOG_RETURN_IF_ERROR(RenderOutsideFrame(group, thread));

  Rect rects[GroupBorderTracker::kMaxRects];
  const size_t count = tracker_.GroupDone(group, group_border_x_, group_border_y_, rects);
  // A single rectangle needs no copy, as nothing reads the group's samples after it.
  const bool snapshot = needs_group_snapshot_ && count > 1;
  if (snapshot) VOG_RETURN_IF_ERROR(SnapshotGroup(group, input, thread));
  const size_t nx = frame_grid_.xsize_groups;
  const int64_t s0 = frame_grid_.group_dim;
  const int64_t gx = group % nx, gy = group / nx;
  for (size_t k = 0; k < count; ++k) {
    if (snapshot && k > 0) VOG_RETURN_IF_ERROR(RestoreGroup(group, input, thread));
    VOG_RETURN_IF_ERROR(LoadStrips(group, rects[k], input));
    // Position of the rectangle relative to the group, in pixels before upsampling. It is negative
    // when the rectangle begins in a neighbour: 120 − 1·128 = −8.
    const int64_t offset_x = static_cast<int64_t>(rects[k].x0) - gx * s0;
    const int64_t offset_y = static_cast<int64_t>(rects[k].y0) - gy * s0;
    VOG_RETURN_IF_ERROR(RenderRectangle(thread, input, offset_x, offset_y, rects[k]));
  }
  return STATUS_OK;
}

// Adds up allocated memory, including row padding and spare rows, not just the samples in use.
// Released planes are still visited. The saved strips are left to SavedStripBytes and the small
// row lists are not counted.
size_t GroupwiseRenderPipeline::ThreadBufferBytes() const {
  size_t bytes = 0;
  auto add = [&bytes](const ImagePlane& plane) {
    bytes += plane.bytes_per_row() * plane.allocated_ysize();
  };
  for (const auto& set : group_buffers_) for (const ImagePlane& p : set) add(p);
  for (const auto& thread : stage_buffers_) {
    for (const auto& channel : thread) for (const ImagePlane& p : channel) add(p);
  }
  for (const ImagePlane& p : padding_buffers_) add(p);
  for (const auto& thread : snapshot_buffers_) for (const ImagePlane& p : thread) add(p);
  return bytes;
}

// These planes are shared by all threads and sized in Init, so the sum does not depend on the
// number of threads.
size_t GroupwiseRenderPipeline::SavedStripBytes() const {
  size_t bytes = 0;
  for (const ImagePlane& p : saved_rows_) bytes += p.bytes_per_row() * p.allocated_ysize();
  for (const ImagePlane& p : saved_columns_) bytes += p.bytes_per_row() * p.allocated_ysize();
  return bytes;
}

}  // namespace vog
