// SPDX-License-Identifier: BSD-3-Clause
// Creation of image planes and three-plane images.
#include "core/image_plane.h"

#include <utility>

#include "core/row_stride.h"

namespace vog {

// Creates sample planes and groups them in threes. The constructor only records the sizes and the
// row stride; Allocate then obtains the memory, and CreatePlane runs both after checking its
// arguments. The typed creators and the three-plane creators all go through CreatePlane, so its
// limits hold for them too. The size given at construction stays as the upper bound for later size
// changes.
ImagePlane::ImagePlane(uint32_t xsize, uint32_t ysize, size_t element_size)
    : xsize_(xsize),
      ysize_(ysize),
      allocated_xsize_(xsize),
      allocated_ysize_(ysize),
      bytes_per_row_(RowStride(xsize, element_size)),
      element_size_(element_size) {}

Status ImagePlane::Allocate(const VogMemoryManager* manager, size_t pre_padding) {
  if (!storage_.empty()) return VOG_FAILURE("plane already allocated");
  // A default plane also leaves here, so its element size of 0 never reaches the division below.
  if (xsize_ == 0 || ysize_ == 0) return STATUS_OK;
  // Dividing first keeps the product ysize × stride, computed for the allocation, from wrapping to
  // a small number.
  if (bytes_per_row_ != 0 && ysize_ > SIZE_MAX / bytes_per_row_) {
    return VOG_FAILURE("plane storage overflows");
  }
  if (pre_padding > SIZE_MAX / element_size_) return VOG_FAILURE("pre-padding overflows");
  VOG_ASSIGN_OR_RETURN(storage_, AllocateAlignedBuffer(manager, ysize_ * bytes_per_row_,
                                                       pre_padding * element_size_));
  return STATUS_OK;
}

// Exchanges every field, so a field added to the class has to be added here as well.
void ImagePlane::Swap(ImagePlane& other) {
  std::swap(xsize_, other.xsize_);
  std::swap(ysize_, other.ysize_);
  std::swap(allocated_xsize_, other.allocated_xsize_);
  std::swap(allocated_ysize_, other.allocated_ysize_);
  std::swap(bytes_per_row_, other.bytes_per_row_);
  std::swap(storage_, other.storage_);
  std::swap(element_size_, other.element_size_);
}

// The bound is the allocated size, not the current one, so a 16×16 plane cut to 13×9 can return to
// 16×16. The stride stays the same, which keeps each row at its place in memory. A refused size
// changes nothing.
Status ImagePlane::ShrinkTo(uint32_t xsize, uint32_t ysize) {
  if (xsize > allocated_xsize_ || ysize > allocated_ysize_) {
    return VOG_FAILURE("size %ux%u beyond allocation %ux%u", xsize, ysize, allocated_xsize_,
                       allocated_ysize_);
  }
  xsize_ = xsize;
  ysize_ = ysize;
  return STATUS_OK;
}

ValueOrStatus<ImagePlane> CreatePlane(const VogMemoryManager* manager, uint64_t xsize,
                                      uint64_t ysize, size_t element_size, size_t pre_padding) {
  // Checked while the sizes still have 64 bits: a width of 2^32 would narrow to 0 and pass as an
  // empty plane.
  if (xsize > UINT32_MAX || ysize > UINT32_MAX) return VOG_FAILURE("plane too large");
  if (element_size != 1 && element_size != 2 && element_size != 4) {
    return VOG_FAILURE("element size %zu", element_size);
  }
  ImagePlane plane(static_cast<uint32_t>(xsize), static_cast<uint32_t>(ysize), element_size);
  VOG_RETURN_IF_ERROR(plane.Allocate(manager, pre_padding));
  return plane;
}

ValueOrStatus<ImagePlane> CreateFloatPlane(const VogMemoryManager* manager, uint64_t xsize,
                                           uint64_t ysize, size_t pre_padding) {
  return CreatePlane(manager, xsize, ysize, 4, pre_padding);
}

ValueOrStatus<ImagePlane> CreateInt16Plane(const VogMemoryManager* manager, uint64_t xsize,
                                           uint64_t ysize, size_t pre_padding) {
  return CreatePlane(manager, xsize, ysize, 2, pre_padding);
}

ValueOrStatus<ImagePlane> CreateBytePlane(const VogMemoryManager* manager, uint64_t xsize,
                                          uint64_t ysize, size_t pre_padding) {
  return CreatePlane(manager, xsize, ysize, 1, pre_padding);
}

ValueOrStatus<ThreePlaneImage> CreateThreePlaneImageOf(const VogMemoryManager* manager,
                                                       uint64_t xsize, uint64_t ysize,
                                                       size_t element_size) {
  ThreePlaneImage image;
  // A failure returns at once, and the planes made so far are destroyed with the local image.
  for (ImagePlane& plane : image.planes) {
    VOG_ASSIGN_OR_RETURN(plane, CreatePlane(manager, xsize, ysize, element_size, 0));
  }
  return image;
}

ValueOrStatus<ThreePlaneImage> CreateThreePlaneImage(const VogMemoryManager* manager,
                                                     uint64_t xsize, uint64_t ysize) {
  return CreateThreePlaneImageOf(manager, xsize, ysize, 4);
}

// The planes' sizes are not compared here. The caller has to pass equal ones, because the image's
// xsize() and ysize() read the first plane alone.
ThreePlaneImage ThreePlaneImageFromPlanes(ImagePlane&& a, ImagePlane&& b, ImagePlane&& c) {
  ThreePlaneImage image;
  image.planes[0] = std::move(a);
  image.planes[1] = std::move(b);
  image.planes[2] = std::move(c);
  return image;
}

}  // namespace vog
