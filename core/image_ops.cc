// SPDX-License-Identifier: BSD-3-Clause
// Plane copies, zero fill, edge padding and box downsampling.
#include "core/image_ops.h"

#include <string.h>

#include <algorithm>

#include "core/huge_pages.h"

namespace vog {

// Clears row by row, and just the visible width, because rows may be further apart in memory than
// their samples need. Bytes between the end of one row and the start of the next keep their
// content.
void ZeroFillPlane(ImagePlane* plane) {
  if (!plane->HasStorage()) return;
  const size_t row_bytes = size_t{plane->xsize()} * plane->element_size();
  for (size_t y = 0; y < plane->ysize(); ++y) memset(plane->ByteRow(y), 0, row_bytes);
}

void ZeroFillThreePlaneImage(ThreePlaneImage* image) {
  for (ImagePlane& plane : image->planes) ZeroFillPlane(&plane);
}

Status FillBytePlane(uint8_t value, ImagePlane* plane) {
  // memset writes single bytes, so on wider samples the value would be repeated inside each sample
  // and give a different number.
  if (plane->element_size() != 1) return VOG_FAILURE("not a byte plane");
  if (!plane->HasStorage()) return STATUS_OK;
  for (size_t y = 0; y < plane->ysize(); ++y) memset(plane->ByteRow(y), value, plane->xsize());
  return STATUS_OK;
}

// The destination must already have the size and sample size of the source; nothing is resized or
// converted. The two must not share memory, since memcpy does not allow overlap.
Status CopyPlane(const ImagePlane& source, ImagePlane* destination) {
  if (source.xsize() != destination->xsize() || source.ysize() != destination->ysize()) {
    return VOG_FAILURE("plane sizes differ");
  }
  if (source.element_size() != destination->element_size()) {
    return VOG_FAILURE("plane sample sizes differ");
  }
  // Leaves before any row is asked for, as an empty plane may have no storage.
  if (source.xsize() == 0 || source.ysize() == 0) return STATUS_OK;
  const size_t row_bytes = size_t{source.xsize()} * source.element_size();
  for (size_t y = 0; y < source.ysize(); ++y) {
    memcpy(destination->ByteRow(y), source.ByteRow(y), row_bytes);
  }
  return STATUS_OK;
}

// Both rectangles are checked in full before the first byte is written, so a refused call leaves
// the destination as it was. Overlapping areas of one plane are not allowed, because rows go
// through memcpy.
Status CopyPlaneRect(const ImagePlane& source, const Rect& source_rect, ImagePlane* destination,
                     const Rect& destination_rect) {
  if (source_rect.xsize != destination_rect.xsize || source_rect.ysize != destination_rect.ysize) {
    return VOG_FAILURE("rectangle sizes differ");
  }
  if (!source_rect.FitsIn(source.xsize(), source.ysize()) ||
      !destination_rect.FitsIn(destination->xsize(), destination->ysize())) {
    return VOG_FAILURE("rectangle outside its plane");
  }
  if (source.element_size() != destination->element_size()) {
    return VOG_FAILURE("plane sample sizes differ");
  }
  if (source_rect.empty()) return STATUS_OK;
  const size_t e = source.element_size();
  const size_t row_bytes = source_rect.xsize * e;
  for (size_t i = 0; i < source_rect.ysize; ++i) {
    // x0 counts samples while the row pointers count bytes: with 4-byte samples, an x0 of 3 starts
    // 12 bytes into the row.
    memcpy(destination->ByteRow(destination_rect.y0 + i) + destination_rect.x0 * e,
           source.ByteRow(source_rect.y0 + i) + source_rect.x0 * e, row_bytes);
  }
  return STATUS_OK;
}

// Works plane by plane and stops at the first failure, so planes before the failing one have
// already been copied by then.
Status CopyThreePlaneImageRect(const ThreePlaneImage& source, const Rect& source_rect,
                               ThreePlaneImage* destination, const Rect& destination_rect) {
  for (size_t c = 0; c < 3; ++c) {
    VOG_RETURN_IF_ERROR(CopyPlaneRect(source.Plane(c), source_rect, &destination->Plane(c),
                                      destination_rect));
  }
  return STATUS_OK;
}

Status CopyThreePlaneImage(const ThreePlaneImage& source, ThreePlaneImage* destination) {
  const Rect source_rect{0, 0, source.xsize(), source.ysize()};
  const Rect destination_rect{0, 0, destination->xsize(), destination->ysize()};
  // Images of different sizes give rectangles of different sizes, which the rectangle copy
  // refuses.
  return CopyThreePlaneImageRect(source, source_rect, destination, destination_rect);
}

// Gives back the memory of rows y0 up to but not including y1. The end is limited by the allocated
// height and not the visible one, so spare rows below the image can be released too.
void ReleaseRows(ThreePlaneImage* image, uint64_t y0, uint64_t y1) {
  for (ImagePlane& plane : image->planes) {
    const uint64_t end = std::min<uint64_t>(y1, plane.allocated_ysize());
    // Also keeps end - y0 below from wrapping around, since both are unsigned.
    if (!plane.HasStorage() || y0 >= end) continue;
    ReleasePages(plane.ByteRow(y0), (end - y0) * plane.bytes_per_row());
  }
}

Status PadImageToBlockMultiple(ThreePlaneImage* image, size_t block) {
  if (block == 0) return VOG_FAILURE("block size 0");
  const uint64_t old_x = image->xsize();
  const uint64_t old_y = image->ysize();
  // Rounds up to a multiple of the block: a width of 13 with blocks of 8 gives 20 / 8 * 8 = 16,
  // and 16 stays 16.
  const uint64_t new_x = (old_x + block - 1) / block * block;
  const uint64_t new_y = (old_y + block - 1) / block * block;
  // Checks the three planes before changing one, so a refusal here leaves the image untouched.
  for (const ImagePlane& plane : image->planes) {
    if (plane.allocated_xsize() < new_x || plane.allocated_ysize() < new_y) {
      return VOG_FAILURE("plane allocation too small to pad");
    }
    if (plane.element_size() != 4) return VOG_FAILURE("padding needs float planes");
  }
  // There would be no last sample or row to repeat, and old_x - 1 would wrap around.
  if (old_x == 0 || old_y == 0) return VOG_FAILURE("cannot pad an empty image");
  for (ImagePlane& plane : image->planes) {
    // Sets the larger, padded size within the allocation checked above. It comes first so that the
    // new rows belong to the plane when they are written.
    VOG_RETURN_IF_ERROR(
        plane.ShrinkTo(static_cast<uint32_t>(new_x), static_cast<uint32_t>(new_y)));
    for (size_t y = 0; y < old_y; ++y) {
      float* row = plane.Row<float>(y);
      std::fill(row + old_x, row + new_x, row[old_x - 1]);
    }
    // Runs after the columns are filled, so the copied row already has its right padding. The
    // corner then holds the last sample of the image; in the other order it would be left unset.
    for (size_t y = old_y; y < new_y; ++y) {
      memcpy(plane.Row<float>(y), plane.Row<float>(old_y - 1), new_x * sizeof(float));
    }
  }
  return STATUS_OK;
}

// Averages boxes of factor × factor samples. The destination may be allocated larger than needed;
// its size is set to the rounded-up quotient.
Status DownsamplePlaneInto(const ImagePlane& source, size_t factor, ImagePlane* destination) {
  if (factor < 2) return VOG_FAILURE("downsampling factor %zu", factor);
  if (source.element_size() != 4 || destination->element_size() != 4) {
    return VOG_FAILURE("downsampling needs float planes");
  }
  const size_t xsize = source.xsize();
  const size_t ysize = source.ysize();
  const size_t out_x = (xsize + factor - 1) / factor;
  const size_t out_y = (ysize + factor - 1) / factor;
  if (destination->allocated_xsize() < out_x || destination->allocated_ysize() < out_y) {
    return VOG_FAILURE("downsampling destination too small");
  }
  VOG_RETURN_IF_ERROR(
      destination->ShrinkTo(static_cast<uint32_t>(out_x), static_cast<uint32_t>(out_y)));
  for (size_t oy = 0; oy < out_y; ++oy) {
    float* out = destination->Row<float>(oy);
    const size_t y_begin = oy * factor;
    const size_t y_end = std::min(ysize, y_begin + factor);
    for (size_t ox = 0; ox < out_x; ++ox) {
      const size_t x_begin = ox * factor;
      // The last box may be cut off by the edge: width 10 with factor 4 gives 3 outputs, the last
      // from columns 8 and 9.
      const size_t x_end = std::min(xsize, x_begin + factor);
      float sum = 0.0f;
      for (size_t y = y_begin; y < y_end; ++y) {
        const float* row = source.Row<float>(y);
        for (size_t x = x_begin; x < x_end; ++x) sum += row[x];
      }
      // Divides by the samples really summed, so a cut box is still a true mean and edges do not
      // darken.
      out[ox] = sum / static_cast<float>((y_end - y_begin) * (x_end - x_begin));
    }
  }
  return STATUS_OK;
}

ValueOrStatus<ImagePlane> DownsamplePlane(const ImagePlane& source, size_t factor) {
  // Checked here as well, because the divisions below come before the check in DownsamplePlaneInto
  // and a factor of 0 would divide by zero.
  if (factor < 2) return VOG_FAILURE("downsampling factor %zu", factor);
  const uint64_t out_x = (uint64_t{source.xsize()} + factor - 1) / factor;
  const uint64_t out_y = (uint64_t{source.ysize()} + factor - 1) / factor;
  // Allocates 8 samples more in each direction than the result needs; DownsamplePlaneInto then
  // sets the exact size and leaves the rest as spare allocation.
  VOG_ASSIGN_OR_RETURN(ImagePlane plane,
                       CreateFloatPlane(source.manager(), out_x + 8, out_y + 8, 0));
  VOG_RETURN_IF_ERROR(DownsamplePlaneInto(source, factor, &plane));
  return plane;
}

ValueOrStatus<ThreePlaneImage> DownsampleThreePlaneImage(const ThreePlaneImage& image,
                                                         size_t factor) {
  if (factor < 2) return VOG_FAILURE("downsampling factor %zu", factor);
  const uint64_t out_x = (uint64_t{image.xsize()} + factor - 1) / factor;
  const uint64_t out_y = (uint64_t{image.ysize()} + factor - 1) / factor;
  // The memory manager of the first plane serves the whole result. If a later plane fails, the
  // partly filled result is dropped and the status returned.
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage result,
                       CreateThreePlaneImage(image.Plane(0).manager(), out_x + 8, out_y + 8));
  for (size_t c = 0; c < 3; ++c) {
    VOG_RETURN_IF_ERROR(DownsamplePlaneInto(image.Plane(c), factor, &result.Plane(c)));
  }
  return result;
}

}  // namespace vog
