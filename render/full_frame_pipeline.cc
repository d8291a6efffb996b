// SPDX-License-Identifier: BSD-3-Clause
// Full-frame pipeline: whole-frame channel planes written by the producers,
// and every stage run over whole planes once a pass is complete.
#include "render/full_frame_pipeline.h"

#include <algorithm>
#include <new>

#include "core/image_ops.h"
#include "render/list_resize.h"
#include "render/pipeline_geometry.h"

namespace vog {
namespace {

// Groups write into whole-frame channel planes, and a delivery that finds a new pass complete in
// every group runs all stages over those planes in order. AllocateThreadBuffers has to come first,
// since GroupInputBufferOf hands out rectangles of its planes and RenderFrame starts from them.
// Threads share the planes, the per-group pass counts and the counter by which RenderGroup claims
// a pass. The margin around each image gives stages their border context without special cases at
// the edges.
constexpr size_t kMargin = 16;



// Fills bx columns and by rows around a w × h image inside its margin with
// mirrored samples (repeated reflection for images narrower than the border).
void MirrorMargins(ImagePlane* plane, int64_t w, int64_t h, int64_t bx, int64_t by) {
  // Indices are signed because the left margin lies at negative columns of row.
  for (int64_t y = 0; y < h; ++y) {
    float* row = plane->Row<float>(kMargin + y) + kMargin;
    for (int64_t k = 0; k < bx; ++k) {
      row[-k - 1] = row[MirrorIntoRange(-k - 1, w)];
      row[w + k] = row[MirrorIntoRange(w + k, w)];
    }
  }
  // Copies rows together with their side margins, which fills the corners as well; the columns
  // must therefore be mirrored first. For k = 0 the row above is plane row 16 - 1 = 15.
  for (int64_t k = 0; k < by; ++k) {
    const int64_t above = -k - 1, below = h + k;
    std::copy_n(plane->Row<float>(kMargin + MirrorIntoRange(above, h)) + kMargin - bx, w + 2 * bx,
                plane->Row<float>(kMargin + above) + kMargin - bx);
    std::copy_n(plane->Row<float>(kMargin + MirrorIntoRange(below, h)) + kMargin - bx, w + 2 * bx,
                plane->Row<float>(kMargin + below) + kMargin - bx);
  }
}

}  // namespace

// Returns null when the allocation fails, so the caller has to test the pointer.
std::unique_ptr<RenderPipeline> CreateFullFrameRenderPipeline(const VogMemoryManager* manager) {
  return std::unique_ptr<RenderPipeline>(new (std::nothrow) FullFrameRenderPipeline(manager));
}

Status FullFrameRenderPipeline::AllocateThreadBuffers(size_t num_threads, bool by_group) {
  (void)num_threads;
  (void)by_group;
  // Later calls keep the existing planes, whatever the thread count, because all threads and
  // passes share them.
  if (!channel_planes_.empty()) return STATUS_OK;
  const size_t m = num_channels_;
  std::vector<ImagePlane> planes;
  VOG_RETURN_IF_ERROR(ResizeList(&planes, m));
  for (size_t c = 0; c < m; ++c) {
    const StageChannelPair shift = channel_shift(0, c);
    VOG_ASSIGN_OR_RETURN(
        planes[c],
        CreateFloatPlane(memory_manager_,
                         ShiftCeil(frame_grid_.xsize_upsampled, shift.x) + 2 * kMargin,
                         ShiftCeil(frame_grid_.ysize_upsampled, shift.y) + 2 * kMargin));
  }
  // Stored only once every plane exists, so a failed allocation leaves the member empty and a
  // later call starts afresh.
  channel_planes_ = std::move(planes);
  return STATUS_OK;
}

GroupInputBuffer FullFrameRenderPipeline::GroupInputBufferOf(size_t group, size_t thread,
                                                             size_t channel) {
  (void)thread;
  // Also catches a call made before the planes are allocated.
  if (channel >= channel_planes_.size()) return GroupInputBuffer{};
  const StageChannelPair shift = channel_shift(0, channel);
  const size_t nx = frame_grid_.xsize_groups;
  const size_t gx = group % nx, gy = group / nx;
  // The ratio of the padded widths is the upsampling factor, and the max avoids a division by
  // zero. A group_dim of 256 with factor 2 gives 512, which a channel with shift 1 halves to 256
  // samples per group.
  const uint64_t u_size = frame_grid_.group_dim *
                          (frame_grid_.xsize_upsampled_padded / std::max<uint64_t>(frame_grid_.xsize_padded, 1));
  const uint64_t gxs = u_size >> shift.x, gys = u_size >> shift.y;
  const uint64_t x0 = kMargin + gx * gxs, y0 = kMargin + gy * gys;
  const uint64_t x_end = kMargin + ShiftCeil(frame_grid_.xsize_upsampled, shift.x);
  const uint64_t y_end = kMargin + ShiftCeil(frame_grid_.ysize_upsampled, shift.y);
  GroupInputBuffer buffer;
  buffer.plane = &channel_planes_[channel];
  // Edge groups are cut to the image. In a 1000-sample row with groups of 256, the fourth starts
  // at 16 + 768 = 784 and gets 1016 - 784 = 232 columns. A group starting past the end gets 0
  // instead of a wrapped difference.
  buffer.rect = Rect{x0, y0, x0 < x_end ? std::min(gxs, x_end - x0) : 0,
                     y0 < y_end ? std::min(gys, y_end - y0) : 0};
  return buffer;
}

Status FullFrameRenderPipeline::RenderGroup(size_t group, size_t thread) {
  (void)group;
  // The minimum over all groups is the number of passes complete everywhere: counts 2, 1 and 3
  // give 1.
  uint32_t k = UINT32_MAX;
  for (uint64_t g = 0; g < frame_grid_.num_groups; ++g) {
    k = std::min(k, group_done_count_[g].load(std::memory_order_seq_cst));
  }
  uint64_t rendered = passes_rendered_.load(std::memory_order_seq_cst);
  // Some group still lacks this pass, or another thread has taken it.
  if (k <= rendered) return STATUS_OK;
  // Several threads can see the same complete pass. The exchange lets one of them move the counter
  // and render; the others return at once, without waiting for that rendering to end.
  if (!passes_rendered_.compare_exchange_strong(rendered, rendered + 1,
                                                std::memory_order_seq_cst)) {
    return STATUS_OK;
  }
  return RenderFrame(thread);
}

Status FullFrameRenderPipeline::RenderFrame(size_t thread) {
  const size_t n = num_stages(), m = num_channels_;
  if (channel_planes_.size() != m) return VOG_FAILURE("channel planes not allocated");
  uint64_t width = frame_grid_.xsize_upsampled, height = frame_grid_.ysize_upsampled;
  // The plane each channel is at now: its channel plane until a magnifying
  // stage (or the switch to image dimensions) gives it a new one.
  std::vector<ImagePlane*> current;
  // Keeps alive the planes that current points to. It is sized once, because growing it would
  // leave those pointers dangling.
  std::vector<ImagePlane> owned;
  std::vector<ChannelSize> sizes;
  std::vector<float*> input_rows, output_rows;
  VOG_RETURN_IF_ERROR(ResizeList(&current, m));
  VOG_RETURN_IF_ERROR(ResizeList(&owned, m));
  VOG_RETURN_IF_ERROR(ResizeList(&sizes, m));
  // Eight pointers per channel are enough for a shift_y of up to 3, as 1 << 3 is 8.
  VOG_RETURN_IF_ERROR(ResizeList(&output_rows, m * 8));
  for (size_t c = 0; c < m; ++c) {
    // In-place stages thus write into the channel plane itself until the channel moves to another
    // plane.
    current[c] = &channel_planes_[c];
    const StageChannelPair shift = channel_shift(0, c);
    sizes[c] = {ShiftCeil(width, shift.x), ShiftCeil(height, shift.y)};
  }
  std::vector<ImagePlane> magnified;
  VOG_RETURN_IF_ERROR(ResizeList(&magnified, m));

  for (size_t i = 0; i < n; ++i) {
    RenderStage& s = *stage(i);
    // Whole vectors of 4 may be read past the border inside the margin.
    if (s.border_x() + 3 > kMargin || s.border_y() > kMargin) {
      return VOG_FAILURE("stage %s border %llux%llu beyond the margin", s.GetName(),
                         (unsigned long long)s.border_x(), (unsigned long long)s.border_y());
    }
    const size_t rows_per_channel = 2 * s.border_y() + 1;
    VOG_RETURN_IF_ERROR(ResizeList(&input_rows, m * rows_per_channel));
    for (size_t c = 0; c < m; ++c) {
      // Only these channels need a separate output plane; the stage may still read neighbouring
      // input rows after writing a row.
      if (mode(i, c) != CHANNEL_IN_OUT) continue;
      VOG_ASSIGN_OR_RETURN(magnified[c],
                           CreateFloatPlane(memory_manager_, frame_grid_.xsize_upsampled_padded + 160,
                                            frame_grid_.ysize_upsampled_padded + 2 * kMargin));
      // An input 500 wide with shift 1 needs 1000 + 32 = 1032 columns. The size is checked against
      // the allocation before the plane is cut down to it.
      const uint64_t out_w = (sizes[c].xsize << s.shift_x()) + 2 * kMargin;
      const uint64_t out_h = (sizes[c].ysize << s.shift_y()) + 2 * kMargin;
      if (out_w > magnified[c].xsize() || out_h > magnified[c].ysize()) {
        return VOG_FAILURE("magnified channel %zu exceeds its plane", c);
      }
      VOG_RETURN_IF_ERROR(magnified[c].ShrinkTo(out_w, out_h));
    }
    // The largest channel in use sets the rows and columns of the run. Both stay 0 if the stage
    // ignores every channel, which is reported as a failure.
    uint64_t xsize = 0, ysize = 0;
    for (size_t c = 0; c < m; ++c) {
      if (mode(i, c) == CHANNEL_IGNORED) continue;
      // Every channel the stage reads gets its context mirrored, whatever its
      // mode, as the group-wise pipeline does.
      MirrorMargins(current[c], sizes[c].xsize, sizes[c].ysize, s.border_x(), s.border_y());
      xsize = std::max(xsize, sizes[c].xsize);
      ysize = std::max(ysize, sizes[c].ysize);
    }
    if (xsize == 0 || ysize == 0) return VOG_FAILURE("stage %s has only empty channels", s.GetName());
    // The stage learns the sizes and the start of the run before its first row.
    VOG_RETURN_IF_ERROR(s.SetInputSizes(sizes));
    const size_t per_output = size_t{1} << s.shift_y();
    s.BeginRowRun(thread);
    for (uint64_t y = 0; y < ysize; ++y) {
      for (size_t c = 0; c < m; ++c) {
        if (mode(i, c) == CHANNEL_IGNORED) continue;
        for (size_t k = 0; k < rows_per_channel; ++k) {
          // Entry border_y of each channel is row y itself: with a border of 1, y = 0 gives plane
          // rows 15, 16 and 17. Pointers start at the margin's first column and stages add
          // kRowXOffset, so that constant has to agree with kMargin.
          input_rows[c * rows_per_channel + k] =
              current[c]->Row<float>(kMargin + y + k - s.border_y());
        }
        if (mode(i, c) != CHANNEL_IN_OUT) continue;
        for (size_t k = 0; k < per_output; ++k) {
          // With shift 1, input row 3 produces image rows 6 and 7, which are plane rows 22 and 23.
          output_rows[c * per_output + k] = magnified[c].Row<float>((y << s.shift_y()) + k + kMargin);
        }
      }
      // Each call covers a full row, so xpos and xextra are 0.
      VOG_RETURN_IF_ERROR(s.ProcessRow(StageRows(input_rows.data(), rows_per_channel),
                                       StageRows(output_rows.data(), per_output), 0, xsize, 0, y,
                                       thread));
    }
    // The last stage has no successor, so its own shifts are used again.
    const size_t next = std::min(i + 1, n - 1);
    for (size_t c = 0; c < m; ++c) {
      if (mode(i, c) == CHANNEL_IN_OUT) {
        // Frees the channel's previous owned plane, which is possible only now that the stage has
        // read all its rows.
        owned[c] = std::move(magnified[c]);
        current[c] = &owned[c];
      }
      const StageChannelPair shift = channel_shift(next, c);
      sizes[c] = {ShiftCeil(width, shift.x), ShiftCeil(height, shift.y)};
      // The next stage mirrors into the margins, so the new size has to fit with them.
      if (sizes[c].xsize + 2 * kMargin > current[c]->xsize() ||
          sizes[c].ysize + 2 * kMargin > current[c]->ysize()) {
        return VOG_FAILURE("channel %zu grew beyond its plane", c);
      }
    }

    if (!s.SwitchToImageDimensions()) continue;
    size_t full_width = 0, full_height = 0;
    FrameOrigin origin;
    s.GetImageDimensions(&full_width, &full_height, &origin);
    std::vector<ImagePlane> canvas;
    std::vector<float*> padding_rows;
    VOG_RETURN_IF_ERROR(ResizeList(&canvas, m));
    VOG_RETURN_IF_ERROR(ResizeList(&padding_rows, m));
    for (size_t c = 0; c < m; ++c) {
      VOG_ASSIGN_OR_RETURN(canvas[c], CreateFloatPlane(memory_manager_, full_width + 2 * kMargin,
                                                       full_height + 2 * kMargin));
    }
    // Padding is painted over the whole canvas first and the frame is copied on top, so this order
    // matters.
    for (size_t y = 0; y < full_height; ++y) {
      for (size_t c = 0; c < m; ++c) padding_rows[c] = canvas[c].Row<float>(kMargin + y);
      s.ProcessPaddingRow(StageRows(padding_rows.data(), 1), full_width, 0, y);
    }
    // The visible part of the frame; a frame wholly outside the image copies
    // nothing.
    int64_t xs = xsize, ys = ysize;
    int64_t src_x = kMargin, src_y = kMargin;
    // An origin of -10 with 100 columns leaves 90, read from plane column 16 + 10 = 26 and written
    // at image column 0.
    if (origin.x0 < 0) {
      xs += origin.x0;
      src_x -= origin.x0;
    }
    if (origin.y0 < 0) {
      ys += origin.y0;
      src_y -= origin.y0;
    }
    const int64_t dst_x = std::max<int64_t>(origin.x0, 0), dst_y = std::max<int64_t>(origin.y0, 0);
    xs = std::min<int64_t>(xs, static_cast<int64_t>(full_width) - dst_x);
    ys = std::min<int64_t>(ys, static_cast<int64_t>(full_height) - dst_y);
    // The sizes are signed, so a frame outside the image gives a value of 0 or less here, not a
    // huge unsigned one.
    if (xs > 0 && ys > 0) {
      for (size_t c = 0; c < m; ++c) {
        VOG_RETURN_IF_ERROR(CopyPlaneRect(
            *current[c], Rect{uint64_t(src_x), uint64_t(src_y), uint64_t(xs), uint64_t(ys)},
            &canvas[c],
            Rect{uint64_t(kMargin + dst_x), uint64_t(kMargin + dst_y), uint64_t(xs), uint64_t(ys)}));
      }
    }
    // Later stages derive their channel sizes from the image instead of the frame.
    width = full_width;
    height = full_height;
    for (size_t c = 0; c < m; ++c) {
      owned[c] = std::move(canvas[c]);
      current[c] = &owned[c];
      sizes[c] = {width, height};
    }
  }
  return STATUS_OK;
}

}  // namespace vog
