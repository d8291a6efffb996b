// SPDX-License-Identifier: BSD-3-Clause
// Copying, zeroing, padding and box downsampling of image planes.
#ifndef CORE_IMAGE_OPS_H_
#define CORE_IMAGE_OPS_H_

#include <stddef.h>
#include <stdint.h>

#include "core/image_plane.h"
#include "core/rect.h"
#include "core/status.h"

namespace vog {

// Zeroes the xsize samples of every row; the padding after each row is left.
void ZeroFillPlane(ImagePlane* plane);
void ZeroFillThreePlaneImage(ThreePlaneImage* image);
// Sets the xsize samples of every row of a byte plane to `value`; STATUS_ERROR
// for planes of wider samples.
Status FillBytePlane(uint8_t value, ImagePlane* plane);

// Copies xsize samples of each row. Sizes and element sizes must be equal.
Status CopyPlane(const ImagePlane& source, ImagePlane* destination);
// Copies a rectangle; both rectangles must have the same size and lie inside
// their planes, and the planes the same element size.
Status CopyPlaneRect(const ImagePlane& source, const Rect& source_rect, ImagePlane* destination,
                     const Rect& destination_rect);
Status CopyThreePlaneImageRect(const ThreePlaneImage& source, const Rect& source_rect,
                               ThreePlaneImage* destination, const Rect& destination_rect);
Status CopyThreePlaneImage(const ThreePlaneImage& source, ThreePlaneImage* destination);

// Gives the memory of rows [y0, y1) of every plane back to the system where
// it can (the whole pages inside them): their samples are lost, for rows
// nothing reads again. The image stays allocated. Rows past the allocation
// are left alone.
void ReleaseRows(ThreePlaneImage* image, uint64_t y0, uint64_t y1);

// Grows each plane (within its allocation) to the next multiple of `block`
// in both directions, replicating the last column and row. Float planes.
Status PadImageToBlockMultiple(ThreePlaneImage* image, size_t block);

// Box average over factor × factor blocks (edge blocks average fewer samples)
// into `destination`, which must be allocated large enough. factor >= 2.
Status DownsamplePlaneInto(const ImagePlane& source, size_t factor, ImagePlane* destination);
// The same into a new plane with 8 spare allocated samples in each direction.
ValueOrStatus<ImagePlane> DownsamplePlane(const ImagePlane& source, size_t factor);
ValueOrStatus<ThreePlaneImage> DownsampleThreePlaneImage(const ThreePlaneImage& image,
                                                         size_t factor);

}  // namespace vog

#endif  // CORE_IMAGE_OPS_H_
