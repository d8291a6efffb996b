// SPDX-License-Identifier: BSD-3-Clause
// A frame's working pixels with alpha, filled a band of rows at a time.
#include "encoder_api/filled_row_bands.h"

#include <algorithm>
#include <utility>

#include "core/image_ops.h"
#include "encoder_api/frame_input_planes.h"

namespace vog {
namespace {

// Rows above a rectangle asked for that are filled and dropped at once.
constexpr uint64_t kSkipRows = 256;

}  // namespace

ValueOrStatus<ThreePlaneImage> FilledRowBands::Rows(const VogMemoryManager* manager,
                                                    const Rect& rect) {
  if (rect.empty() || !rect.FitsIn(xsize_, ysize_)) {
    return VOG_FAILURE("filled rows outside a picture of %llux%llu",
                       static_cast<unsigned long long>(xsize_),
                       static_cast<unsigned long long>(ysize_));
  }
  // The fill of a row reads the filled row above: rows above those handed
  // out last are filled again from the top.
  if (rect.y0 < next_) next_ = 0;
  ThreePlaneImage band;
  uint64_t band_y0 = 0;
  while (next_ < rect.y0) {
    VOG_RETURN_IF_ERROR(FillTo(manager, std::min(rect.y0, next_ + kSkipRows), &band, &band_y0));
  }
  VOG_RETURN_IF_ERROR(FillTo(manager, rect.y0 + rect.ysize, &band, &band_y0));
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage pixels,
                       CreateThreePlaneImage(manager, rect.xsize, rect.ysize));
  VOG_RETURN_IF_ERROR(CopyThreePlaneImageRect(
      band, Rect{rect.x0, rect.y0 - band_y0, rect.xsize, rect.ysize}, &pixels,
      Rect{0, 0, rect.xsize, rect.ysize}));
  return pixels;
}

Status FilledRowBands::FillTo(const VogMemoryManager* manager, uint64_t end,
                              ThreePlaneImage* band, uint64_t* band_y0) {
  // The band holds the filled row above the rows filled (the fill's upper
  // neighbours) and the row below them as read (its lower ones, of which the
  // fill reads only visible pixels, which it leaves as they are).
  const uint64_t top = next_ > 0 ? next_ - 1 : 0;
  const uint64_t bottom = std::min(end + 1, ysize_);
  *band = ThreePlaneImage();
  ImagePlane alpha;
  VOG_RETURN_IF_ERROR(read_(manager, top, bottom - top, band, &alpha));
  if (band->xsize() != xsize_ || band->ysize() != bottom - top || alpha.xsize() < xsize_ ||
      alpha.ysize() < bottom - top) {
    return VOG_FAILURE("rows of %ux%u (alpha %ux%u) read for %llux%llu", band->xsize(),
                       band->ysize(), alpha.xsize(), alpha.ysize(),
                       static_cast<unsigned long long>(xsize_),
                       static_cast<unsigned long long>(bottom - top));
  }
  const Rect row{0, 0, xsize_, 1};
  if (next_ > 0) VOG_RETURN_IF_ERROR(CopyThreePlaneImageRect(last_row_, row, band, row));
  FillInvisibleRows(band, alpha, zero_only_, next_ - top, end - top);
  if (last_row_.xsize() != xsize_) {
    VOG_ASSIGN_OR_RETURN(last_row_, CreateThreePlaneImage(manager_, xsize_, 1));
  }
  VOG_RETURN_IF_ERROR(
      CopyThreePlaneImageRect(*band, Rect{0, end - 1 - top, xsize_, 1}, &last_row_, row));
  next_ = end;
  *band_y0 = top;
  return STATUS_OK;
}

}  // namespace vog
