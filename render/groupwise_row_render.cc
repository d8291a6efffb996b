// SPDX-License-Identifier: BSD-3-Clause
// Row scheduler of the group-wise pipeline: runs every stage row by row over
// one released rectangle, through ring buffers, with mirroring at the image
// edges; and paints the parts of the full image the frame does not cover.
#include <algorithm>

#include "render/groupwise_pipeline.h"
#include "render/pipeline_geometry.h"

namespace vog {
namespace {

// Fills the columns left and right of the image on one row in place. The
// row's index kRowXOffset is column x0; the image is w columns wide and the
// stage's area covers xs columns from x0.
void MirrorRowHorizontally(float* row, int64_t bx, int64_t x0, int64_t xs, int64_t w) {
  // Each index is relative to column x0, so image column w sits at o + w - x0. Mirroring repeats
  // the edge sample: with w = 10 and x0 = 8, column 10 (index o + 2) copies column 9 (index o +
  // 1).
  constexpr int64_t o = kRowXOffset;
  if (bx < w) {
    if (x0 == 0) {
      for (int64_t k = 0; k < bx; ++k) row[o - 1 - k] = row[o + k];
    }
    if (x0 + xs + bx >= w) {
      for (int64_t k = 0; k < bx; ++k) row[o + w - x0 + k] = row[o + w - x0 - k - 1];
    }
    return;
  }
  // The border is at least as wide as the image here, so a single reflection can land outside it:
  // with w = 2 and bx = 3, the plain copy would take column -3 from column 2, which doesn't exist.
  // Each index is therefore folded by MirrorIntoRange first.
  if (x0 == 0) {
    for (int64_t k = 0; k < bx; ++k) row[o - 1 - k] = row[o + MirrorIntoRange(-k - 1, w)];
  }
  if (x0 + xs + bx >= w) {
    for (int64_t k = 0; k < bx; ++k) row[o + w - x0 + k] = row[o + MirrorIntoRange(w + k, w) - x0];
  }
}

}  // namespace

// Builds the list of 2 * border_y + 1 input row pointers per channel for row y, which counts from
// the top of the stage's area and may be negative. Each pointer is taken from the last magnifying
// stage before this one, or from the group input, and its row gets its side margins filled in
// place.
void GroupwiseRenderPipeline::PrepareStageRows(size_t i, int64_t y, const StageArea& a,
                                               RowScratch& scratch) {
  const size_t m = num_channels_;
  const RenderStage& s = *stage(i);
  const int64_t b = s.border_y();
  const size_t count = 2 * b + 1;
  // If the previous call prepared row y - 1, the window has moved by one row, so the pointers
  // shift down one slot and just the last one is looked up. After any gap the whole list is
  // rebuilt.
  const bool advance = scratch.prepared_row[i] == y - 1;
  const int64_t y0 = a.area.y0, h = image_rect_[i].ysize;
  std::vector<float*>& rows = scratch.stage_rows[i];
  for (size_t c = 0; c < m; ++c) {
    if (mode(i, c) == CHANNEL_IGNORED) continue;
    float** list = rows.data() + c * count;
    size_t first = 0;
    if (advance) {
      std::copy(list + 1, list + count, list);
      first = count - 1;
    }
    const RowAddress& address = scratch.address[(stage_input_[i * m + c] + 1) * m + c];
    for (size_t k = first; k < count; ++k) {
      int64_t yy = y + static_cast<int64_t>(k) - b;
      // At the top of the image, rows are folded from both edges. Lower down, negative rows are
      // real rows above the area and stay as they are; the bottom edge alone reflects. With h =
      // 10, y0 = 8 and yy = 2, image row 10 becomes relative row 1, which is image row 9.
      if (y0 == 0) {
        yy = MirrorIntoRange(yy, h);
      } else if (y0 + yy >= h) {
        yy = 2 * h - (y0 + yy) - 1 - y0;
      }
      float* row = address.Row(static_cast<int32_t>(yy));
      list[k] = row;
      MirrorRowHorizontally(row, s.border_x(), a.area.x0, a.area.xsize, image_rect_[i].xsize);
    }
  }
  scratch.prepared_row[i] = y;
}

// Walks virtual rows at output resolution. On each one, every stage before the trailing ones may
// produce a row, running ahead of the output by its own virtual padding so that later stages find
// their context rows ready; then the trailing stages consume one finished row.
Status GroupwiseRenderPipeline::RenderRectangle(size_t t, std::vector<ImagePlane>& input,
                                                int64_t offset_x, int64_t offset_y,
                                                const Rect& r) {
  const size_t n = num_stages(), m = num_channels_;
  const size_t u = upsampling_shift_;
  const uint64_t w = frame_grid_.xsize_upsampled, h = frame_grid_.ysize_upsampled;
  // The rectangle at the output resolution, cut to the frame.
  Rect a_full{r.x0 << u, r.y0 << u, 0, 0};
  // With u = 3, x0 = 32, xsize = 32 and w = 300, the rectangle starts at 256 and keeps 44 columns.
  // The test against w comes first because w - x0 is unsigned and would wrap for a rectangle past
  // the edge.
  a_full.xsize = a_full.x0 < w ? std::min<uint64_t>(r.xsize << u, w - a_full.x0) : 0;
  a_full.ysize = a_full.y0 < h ? std::min<uint64_t>(r.ysize << u, h - a_full.y0) : 0;

  if (input.size() != m || stage_buffers_[t].size() != m) {
    return VOG_FAILURE("buffer sets do not match %zu channels", m);
  }
  for (size_t c = 0; c < m; ++c) {
    if (stage_buffers_[t][c].size() != n) return VOG_FAILURE("ring buffers of channel %zu", c);
  }
  RowScratch& scratch = row_scratch_[t];

  // Areas and row ranges of the stages.
  const int64_t fx = static_cast<int64_t>(frame_origin_.x0) + static_cast<int64_t>(a_full.x0);
  // Number of leading columns that fall left of the full image: a frame origin of -20 and a
  // rectangle at column 8 give fx = -12 and skip = 12.
  const int64_t skip = std::max<int64_t>(-fx, 0);
  auto area_of = [&](size_t i, StageArea* out) -> Status {
    const StageChannelPair shift = channel_shift(i, any_channel_[i]);
    if ((a_full.x0 & ((uint64_t{1} << shift.x) - 1)) != 0 ||
        (a_full.y0 & ((uint64_t{1} << shift.y) - 1)) != 0) {
      return VOG_FAILURE("rectangle corner not on a whole sample of stage %zu", i);
    }
    out->area = Rect{a_full.x0 >> shift.x, a_full.y0 >> shift.y, ShiftCeil(a_full.xsize, shift.x),
                     ShiftCeil(a_full.ysize, shift.y)};
    // Stages before first_image_stage_ work in frame coordinates at their own resolution; from
    // there on, columns are those of the full image, clipped on both sides.
    if (i < first_image_stage_) {
      out->start = out->area.x0;
      out->width = out->area.xsize;
      out->row_limit = image_rect_[i].ysize;
    } else {
      const int64_t start = std::max<int64_t>(fx, 0);
      const int64_t end = std::min<int64_t>(full_width_, fx + static_cast<int64_t>(a_full.xsize));
      out->start = start;
      out->width = end > start ? end - start : 0;
      out->row_limit = full_height_;
    }
    return STATUS_OK;
  };

  // Row addressing: ring buffers of magnifying stages, and the group input
  // with an all-ones mask, so that negative rows reach the room around the
  // group data.
  for (size_t c = 0; c < m; ++c) {
    for (size_t i = 0; i < n; ++i) {
      if (mode(i, c) != CHANNEL_IN_OUT) continue;
      ImagePlane& ring = stage_buffers_[t][c][i];
      RowAddress& address = scratch.address[(i + 1) * m + c];
      address.base = ring.Row<float>(0);
      // Masking wraps row numbers correctly only if the ring's height is a power of two. In a ring
      // of 8 rows, row 9 lands in slot 1 and row -1 in slot 7.
      address.mask = static_cast<int32_t>(ring.ysize()) - 1;
      address.stride = static_cast<ptrdiff_t>(ring.PixelsPerRow());
    }
    const StageChannelPair shift = channel_shift(0, c);
    // Offsets can be negative, so they are scaled by multiplication, and the check below makes the
    // later division exact: offset_x = -1 with u = 3 and shift.x = 1 gives -8, then -4 samples.
    const int64_t sx = offset_x * (int64_t{1} << u), sy = offset_y * (int64_t{1} << u);
    if ((sx & ((int64_t{1} << shift.x) - 1)) != 0 || (sy & ((int64_t{1} << shift.y) - 1)) != 0) {
      return VOG_FAILURE("rectangle start not on a whole sample of channel %zu", c);
    }
    const int64_t qx = sx / (int64_t{1} << shift.x), qy = sy / (int64_t{1} << shift.y);
    ImagePlane& plane = input[c];
    RowAddress& address = scratch.address[c];
    address.stride = static_cast<ptrdiff_t>(plane.PixelsPerRow());
    address.mask = -1;
    // Subtracting kRowXOffset makes index kRowXOffset of a row the rectangle's first column, the
    // same convention the ring buffers follow.
    const ptrdiff_t column = static_cast<ptrdiff_t>(data_border_x_) + qx - kRowXOffset;
    const ptrdiff_t row = static_cast<ptrdiff_t>(data_border_y_) + qy;
    // Stays inside the allocation: rows keep kRowXOffset samples of
    // pre-padding before row 0.
    address.base = plane.Row<float>(0) + row * address.stride + column;
  }

  int32_t v_max = 0;
  for (size_t i = 0; i < n; ++i) v_max = std::max(v_max, virtual_y_padding_[i]);
  const int64_t vpad = v_max;
  const int64_t v_first = first_virtual_row_;
  // INT64_MIN matches no y - 1, so each stage's first row in this rectangle builds its full
  // pointer list instead of shifting pointers left from an earlier rectangle.
  std::fill(scratch.prepared_row.begin(), scratch.prepared_row.end(), INT64_MIN);
  for (size_t i = 0; i < first_trailing_stage_; ++i) stage(i)->BeginRowRun(t);

  // Areas are recomputed per stage and row; the cost is a few shifts.
  for (int64_t v = v_first; v < static_cast<int64_t>(a_full.ysize) + vpad; ++v) {
    for (size_t i = 0; i < first_trailing_stage_; ++i) {
      // With a largest padding of 6, at v = 10 a stage with padding 6 is at row 10, one with
      // padding 2 at row 6, and the trailing stages at row 4.
      const int64_t wv = v - vpad + virtual_y_padding_[i];
      const StageChannelPair shift = channel_shift(i, any_channel_[i]);
      // A vertically subsampled stage runs only on virtual rows that are multiples of its step:
      // with shift.y = 1, wv = 6 yields its row 3 and wv = 7 is passed over.
      if ((wv & ((int64_t{1} << shift.y) - 1)) != 0 || wv < first_rows_[i]) continue;
      const int64_t y = wv >> shift.y;
      StageArea area;
      VOG_RETURN_IF_ERROR(area_of(i, &area));
      const int64_t image_y = static_cast<int64_t>(area.area.y0) + y;
      // Rows outside the image are not computed; PrepareStageRows substitutes mirrored ones when a
      // later stage asks for them.
      if (image_y < 0 || image_y >= static_cast<int64_t>(image_rect_[i].ysize)) continue;
      PrepareStageRows(i, y, area, scratch);
      RenderStage& s = *stage(i);
      const size_t per_output = size_t{1} << s.shift_y();
      for (size_t c = 0; c < m; ++c) {
        if (mode(i, c) != CHANNEL_IN_OUT) continue;
        const RowAddress& out = scratch.address[(i + 1) * m + c];
        for (size_t k = 0; k < per_output; ++k) {
          // Output rows are numbered at the magnified resolution, so with two rows per input row,
          // y = -3 fills rows -6 and -5 of the ring.
          scratch.output_rows[c * per_output + k] =
              out.Row(static_cast<int32_t>(y * static_cast<int64_t>(per_output) + k));
        }
      }
      if (area.width == 0) continue;
      VOG_RETURN_IF_ERROR(s.ProcessRow(
          StageRows(scratch.stage_rows[i].data(), 2 * s.border_y() + 1),
          StageRows(scratch.output_rows.data(), per_output), x_padding_[i], area.width, area.start,
          static_cast<size_t>(image_y), t));
    }

    // Trailing stages: one row per channel, no margins.
    const int64_t q = v - vpad;
    // The first vpad virtual rows only feed the earlier stages. The loop's last v gives q = ysize
    // - 1, so each row of the rectangle is delivered once.
    if (q < 0 || q >= static_cast<int64_t>(a_full.ysize)) continue;
    for (size_t c = 0; c < m; ++c) {
      // One set of pointers serves all the trailing stages, so samples that one changes in place
      // are what the next one reads.
      const int32_t source = stage_input_[first_trailing_stage_ * m + c];
      scratch.trailing_rows[c] = scratch.address[(source + 1) * m + c].Row(static_cast<int32_t>(q));
    }
    const StageRows trailing(scratch.trailing_rows.data(), 1);
    const StageRows no_output(scratch.output_rows.data(), 0);
    for (size_t i = first_trailing_stage_; i < first_image_stage_; ++i) {
      StageArea area;
      VOG_RETURN_IF_ERROR(area_of(i, &area));
      const uint64_t image_y = a_full.y0 + q;
      if (area.width == 0 || image_y >= area.row_limit) continue;
      VOG_RETURN_IF_ERROR(
          stage(i)->ProcessRow(trailing, no_output, 0, area.width, area.start, image_y, t));
    }
    if (first_image_stage_ >= n) continue;
    // Moves index kRowXOffset to the first column inside the full image, matching area.start. This
    // has to follow the loop above, whose stages still count columns from the rectangle's own left
    // edge.
    for (size_t c = 0; c < m; ++c) scratch.trailing_rows[c] += skip;
    const int64_t image_y = static_cast<int64_t>(frame_origin_.y0) +
                            static_cast<int64_t>(a_full.y0) + q;
    // Frame rows above the full image are dropped: with an origin of -5 and a rectangle at row 0,
    // q = 4 is skipped and q = 5 becomes image row 0.
    if (image_y < 0) continue;
    for (size_t i = first_image_stage_; i < n; ++i) {
      StageArea area;
      VOG_RETURN_IF_ERROR(area_of(i, &area));
      if (area.width == 0 || image_y >= static_cast<int64_t>(full_height_)) continue;
      VOG_RETURN_IF_ERROR(stage(i)->ProcessRow(trailing, no_output, 0, area.width, area.start,
                                               static_cast<size_t>(image_y), t));
    }
  }
  return STATUS_OK;
}

// Here p is in full-image coordinates. The stage just before first_image_stage_ supplies the
// samples, so first_image_stage_ must be at least 1.
Status GroupwiseRenderPipeline::RenderPadding(size_t t, const Rect& p) {
  if (p.xsize == 0) return STATUS_OK;
  const size_t n = num_stages(), m = num_channels_;
  RowScratch& scratch = row_scratch_[t];
  ImagePlane& buffer = padding_buffers_[t];
  // One plane per thread is enough, since row c of it holds the single padding row of channel c.
  for (size_t c = 0; c < m; ++c) scratch.padding_rows[c] = buffer.Row<float>(c);
  const StageRows rows(scratch.padding_rows.data(), 1);
  const StageRows no_output(scratch.output_rows.data(), 0);
  for (size_t y = 0; y < p.ysize; ++y) {
    // The row is produced anew for each y, because the image stages receive these same buffers and
    // the samples depend on the position passed in.
    stage(first_image_stage_ - 1)->ProcessPaddingRow(rows, p.xsize, p.x0, p.y0 + y);
    for (size_t i = first_image_stage_; i < n; ++i) {
      VOG_RETURN_IF_ERROR(stage(i)->ProcessRow(rows, no_output, 0, p.xsize, p.x0, p.y0 + y, t));
    }
  }
  return STATUS_OK;
}

}  // namespace vog
