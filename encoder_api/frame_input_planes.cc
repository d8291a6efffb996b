// SPDX-License-Identifier: BSD-3-Clause
// A frame's pixels as float planes for the frame core.
#include "encoder_api/frame_input_planes.h"

#include <math.h>

#include <algorithm>
#include <utility>

namespace vog {

// Loads a rectangle of the source into float planes and holds two later steps that work on such
// planes. ReadFramePlanes fills three colour planes and one plane per extra channel, and notes
// which extras are alpha and black. The invisible-pixel fill then rewrites colour in place where
// alpha is zero, while ChooseQuantMatrixScale only reads planes, which must already be XYB, and
// stores two scales in the header. If a read fails, the output planes are left partly filled.
Status ReadFramePlanes(const VogMemoryManager* manager, const FrameEncodeInfo& info,
                       const CodestreamMetadata& metadata, const PixelBufferSource& source,
                       const PixelRect& rect, const ParallelRunnerHandle* runner,
                       FramePlanes* planes) {
  const ImageMetadata& image = metadata.image_metadata;
  FrameRectRows rows;
  // A grey image's colour is one channel of the caller's; the planes the
  // encoder makes itself (DC frames) keep three.
  VOG_RETURN_IF_ERROR(rows.Open(info.input_bit_depth, image, source, rect,
                                !info.needs_colour_transform));
  // Rounds up to whole multiples of 8, so 13 becomes 16 and 16 stays 16. The planes are created at
  // this size and then shrunk to the rectangle.
  const uint64_t padded_x = (rect.xsize + 7) / 8 * 8, padded_y = (rect.ysize + 7) / 8 * 8;
  VOG_ASSIGN_OR_RETURN(planes->colour, CreateThreePlaneImage(manager, padded_x, padded_y));
  for (size_t c = 0; c < 3; ++c) {
    ImagePlane& plane = planes->colour.Plane(c);
    VOG_RETURN_IF_ERROR(
        plane.ShrinkTo(static_cast<uint32_t>(rect.xsize), static_cast<uint32_t>(rect.ysize)));
    // A grey image's one channel is read into every plane.
    VOG_RETURN_IF_ERROR(rows.Read(false, c, 0, 0, &plane, runner));
  }
  planes->extra.clear();
  // SIZE_MAX stands for "no such channel"; callers must test for it before indexing.
  planes->alpha = planes->black = SIZE_MAX;
  for (size_t e = 0; e < image.extra_channel_info.size(); ++e) {
    const ExtraChannelType type = image.extra_channel_info[e].type;
    // The first channel of a type wins: for alpha, black, alpha the indices are 0 and 1.
    if (type == ExtraChannelType::kAlpha && planes->alpha == SIZE_MAX) planes->alpha = e;
    if (type == ExtraChannelType::kBlack && planes->black == SIZE_MAX) planes->black = e;
    VOG_ASSIGN_OR_RETURN(ImagePlane plane, CreateFloatPlane(manager, rect.xsize, rect.ysize));
    VOG_RETURN_IF_ERROR(rows.Read(true, e, 0, 0, &plane, runner));
    // A plane is added for each channel in metadata order, so `alpha` and `black` index both this
    // list and the metadata.
    planes->extra.push_back(std::move(plane));
  }
  return STATUS_OK;
}

void FillInvisiblePixels(ThreePlaneImage* colour, const ImagePlane& alpha, bool zero_only) {
  FillInvisibleRows(colour, alpha, zero_only, 0, colour->ysize());
}

// Works in place from top to bottom and left to right, because a pixel may draw on invisible
// neighbours filled earlier in the same pass. Without `zero_only`, bands of rows must therefore
// run in order from the top to match a single pass. Rows below a band matter only where they are
// visible, and visible pixels are not changed.
void FillInvisibleRows(ThreePlaneImage* colour, const ImagePlane& alpha, bool zero_only,
                       size_t y_begin, size_t y_end) {
  const size_t xsize = colour->xsize(), ysize = colour->ysize();
  // An end past the image is cut to its height, and an empty range does nothing.
  y_end = std::min(y_end, ysize);
  for (size_t c = 0; c < 3; ++c) {
    ImagePlane& plane = colour->Plane(c);
    for (size_t y = y_begin; y < y_end; ++y) {
      float* row = plane.Row<float>(y);
      const float* above = y > 0 ? plane.Row<float>(y - 1) : nullptr;
      const float* below = y + 1 < ysize ? plane.Row<float>(y + 1) : nullptr;
      const float* a = alpha.Row<float>(y);
      const float* a_above = y > 0 ? alpha.Row<float>(y - 1) : nullptr;
      const float* a_below = y + 1 < ysize ? alpha.Row<float>(y + 1) : nullptr;
      for (size_t x = 0; x < xsize; ++x) {
        // Only an alpha of exactly zero counts as invisible; the slightest opacity keeps the
        // colour.
        if (a[x] != 0.0f) continue;
        if (zero_only) {
          row[x] = 0.0f;
          continue;
        }
        float sum = 0.0f, weight = 0.0f;
        auto add = [&](float value, float w) {
          sum += w * value;
          weight += w;
        };
        // The left and upper-right neighbours count even when invisible, at weight 1, since this
        // pass has already given them a value.
        if (x > 0) add(row[x - 1], a[x - 1] > 0.0f ? 2.0f : 1.0f);
        if (above != nullptr && x + 1 < xsize) {
          add(above[x + 1], a_above[x + 1] > 0.0f ? 3.0f : 1.0f);
        }
        // The right and lower neighbours have not been filled yet, so they count only when
        // visible. The one directly above is also used only when visible.
        if (x + 1 < xsize && a[x + 1] > 0.0f) add(row[x + 1], 2.0f);
        if (below != nullptr && x + 1 < xsize && a_below[x + 1] > 0.0f) add(below[x + 1], 2.0f);
        if (above != nullptr && a_above[x] > 0.0f) add(above[x], 2.0f);
        if (below != nullptr && a_below[x] > 0.0f) add(below[x], 2.0f);
        // An invisible left neighbour of 0.4 and a visible upper one of 0.7 give (0.4 + 2 * 0.7) /
        // 3 = 0.6. With no usable neighbour the pixel becomes 0, so a wholly invisible image turns
        // to zeros.
        row[x] = weight > 1.0f ? sum / weight : (weight == 1.0f ? sum : 0.0f);
      }
    }
  }
}

void ChooseQuantMatrixScale(const CompressionParams& params, const ThreePlaneImage& xyb,
                            const Rect& rect, FrameHeader* header) {
  // Only XYB frames code the scales: the others keep the 2 a decoder reads.
  if (params.max_error_mode || header->IsModular() ||
      header->colour_transform != ColourTransform::kXyb) {
    return;
  }
  const float r = params.full_size_distance;
  uint32_t base = 3;
  // Each threshold passed adds one: a distance of 6.0 passes two and gives 5, and the highest base
  // is 6.
  for (float threshold : {2.5f, 5.5f, 9.5f}) base += r > threshold ? 1 : 0;
  // Slower tiers pay for the pixel scan below; a rectangle of one row has no upper neighbours to
  // compare.
  if (params.speed_tier > 3 || rect.ysize < 2) {
    header->x_qm_scale = base;
    header->b_qm_scale = 2;
    return;
  }
  // Largest steps to the left and upper neighbours: of X, of B − Y, and of
  // B weighted by how far B stands above 1.2 Y.
  float m = 0.0f, d = 0.0f;
  double t = 0.0;
  // Starts one row and one column in, so that the upper and left neighbours stay inside the
  // rectangle.
  for (uint64_t y = rect.y0 + 1; y < rect.y0 + rect.ysize; ++y) {
    const float* x_row = xyb.Row<float>(0, y);
    const float* x_up = xyb.Row<float>(0, y - 1);
    const float* y_row = xyb.Row<float>(1, y);
    const float* y_up = xyb.Row<float>(1, y - 1);
    const float* b_row = xyb.Row<float>(2, y);
    const float* b_up = xyb.Row<float>(2, y - 1);
    for (uint64_t x = rect.x0 + 1; x < rect.x0 + rect.xsize; ++x) {
      const float to_left = fabsf(x_row[x] - x_row[x - 1]);
      const float to_up = fabsf(x_row[x] - x_up[x]);
      if (to_left > m) m = to_left;
      if (to_up > m) m = to_up;
      const float diff = b_row[x] - y_row[x];
      const float diff_left = fabsf(diff - (b_row[x - 1] - y_row[x - 1]));
      const float diff_up = fabsf(diff - (b_up[x] - y_up[x]));
      if (diff_left > d) d = diff_left;
      if (diff_up > d) d = diff_up;
      // With B 0.6 and Y 0.4 the excess is 0.6 - 0.48 = 0.12. Steps of 0.5 and 0.6 then give 1.1 *
      // 0.12 = 0.132, just enough to set `f` below.
      const double excess = static_cast<double>(b_row[x]) - 1.2 * static_cast<double>(y_row[x]);
      if (excess >= 0.0) {
        const double step = (static_cast<double>(fabsf(b_row[x] - b_row[x - 1])) +
                             static_cast<double>(fabsf(b_row[x] - b_up[x]))) *
                            excess;
        if (step > t) t = step;
      }
    }
  }
  const uint32_t c = m >= 0.026f ? 5 : m >= 0.022f ? 4 : m >= 0.015f ? 3 : 2;
  // The base is at least 3, so the measured step matters only when it gives 4 or 5: a step of
  // 0.023 raises a base of 3 to 4 but leaves a base of 5 alone.
  header->x_qm_scale = std::max(c, base);
  const uint32_t f = t >= 0.13 ? 1 : 0;
  // Ranges from 2 to 5. With `d` at 0.35 the scale is 3, or 4 when `f` is set; with `d` at 0.30 it
  // is 2, or 3 with `f`; at 0.28 or less `f` has no effect.
  header->b_qm_scale = 2 + (d > 0.38f ? f + 2 : d > 0.33f ? f + 1 : (f && d > 0.28f ? 1 : 0));
}

}  // namespace vog
