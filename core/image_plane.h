// SPDX-License-Identifier: BSD-3-Clause
// Two-dimensional sample arrays whose rows start on 128-byte boundaries.
#ifndef CORE_IMAGE_PLANE_H_
#define CORE_IMAGE_PLANE_H_

#include <stddef.h>
#include <stdint.h>

#include <array>

#include <vog/memory_manager.h>

#include "core/aligned_buffer.h"
#include "core/status.h"

namespace vog {

// A plane of 1-, 2- or 4-byte samples. One code serves every sample type of
// one size: 4-byte planes hold floats or 32-bit integers. Row y starts at
// data + y × bytes_per_row; kernels may read up to a vector past the last
// sample of a row but never past its stride. The current size may shrink
// below the allocated size and grow back up to it.
class ImagePlane {
 public:
  ImagePlane() = default;
  ImagePlane(uint32_t xsize, uint32_t ysize, size_t element_size);
  ImagePlane(ImagePlane&&) noexcept = default;
  ImagePlane& operator=(ImagePlane&&) noexcept = default;
  ImagePlane(const ImagePlane&) = delete;
  ImagePlane& operator=(const ImagePlane&) = delete;

  // Allocates the storage with `pre_padding` samples before the first row.
  // Nothing is allocated for a zero width or height.
  Status Allocate(const VogMemoryManager* manager, size_t pre_padding);
  void Swap(ImagePlane& other);

  uint32_t xsize() const { return xsize_; }
  uint32_t ysize() const { return ysize_; }
  uint32_t allocated_xsize() const { return allocated_xsize_; }
  uint32_t allocated_ysize() const { return allocated_ysize_; }
  size_t bytes_per_row() const { return bytes_per_row_; }
  size_t element_size() const { return element_size_; }
  bool HasStorage() const { return !storage_.empty(); }
  const VogMemoryManager* manager() const { return storage_.manager(); }

  // Changes the current size within the allocated size.
  Status ShrinkTo(uint32_t xsize, uint32_t ysize);

  uint8_t* ByteRow(size_t y) { return storage_.data() + y * bytes_per_row_; }
  const uint8_t* ByteRow(size_t y) const { return storage_.data() + y * bytes_per_row_; }
  template <typename T>
  T* Row(size_t y) {
    return reinterpret_cast<T*>(ByteRow(y));
  }
  template <typename T>
  const T* Row(size_t y) const {
    return reinterpret_cast<const T*>(ByteRow(y));
  }

  // Distance between rows in samples.
  size_t PixelsPerRow() const { return element_size_ == 0 ? 0 : bytes_per_row_ / element_size_; }

 private:
  uint32_t xsize_ = 0;
  uint32_t ysize_ = 0;
  uint32_t allocated_xsize_ = 0;
  uint32_t allocated_ysize_ = 0;
  size_t bytes_per_row_ = 0;
  AlignedBuffer storage_;
  size_t element_size_ = 0;
};

// Planes of float (4-byte), 16-bit and byte samples. Fail with STATUS_ERROR for
// sizes above 2^32 − 1 and on allocation failure.
ValueOrStatus<ImagePlane> CreateFloatPlane(const VogMemoryManager* manager, uint64_t xsize,
                                           uint64_t ysize, size_t pre_padding = 0);
ValueOrStatus<ImagePlane> CreateInt16Plane(const VogMemoryManager* manager, uint64_t xsize,
                                           uint64_t ysize, size_t pre_padding = 0);
ValueOrStatus<ImagePlane> CreateBytePlane(const VogMemoryManager* manager, uint64_t xsize,
                                          uint64_t ysize, size_t pre_padding = 0);
ValueOrStatus<ImagePlane> CreatePlane(const VogMemoryManager* manager, uint64_t xsize,
                                      uint64_t ysize, size_t element_size, size_t pre_padding);

// Three planes of one element size and equal size: colour channels, or the
// three coefficient planes.
struct ThreePlaneImage {
  std::array<ImagePlane, 3> planes;

  ImagePlane& Plane(size_t c) { return planes[c]; }
  const ImagePlane& Plane(size_t c) const { return planes[c]; }
  uint32_t xsize() const { return planes[0].xsize(); }
  uint32_t ysize() const { return planes[0].ysize(); }
  template <typename T>
  T* Row(size_t c, size_t y) {
    return planes[c].Row<T>(y);
  }
  template <typename T>
  const T* Row(size_t c, size_t y) const {
    return planes[c].Row<T>(y);
  }
};

// Three float planes without pre-padding; the first failure is the result.
ValueOrStatus<ThreePlaneImage> CreateThreePlaneImage(const VogMemoryManager* manager,
                                                     uint64_t xsize, uint64_t ysize);
ValueOrStatus<ThreePlaneImage> CreateThreePlaneImageOf(const VogMemoryManager* manager,
                                                       uint64_t xsize, uint64_t ysize,
                                                       size_t element_size);
ThreePlaneImage ThreePlaneImageFromPlanes(ImagePlane&& a, ImagePlane&& b, ImagePlane&& c);

}  // namespace vog

#endif  // CORE_IMAGE_PLANE_H_
