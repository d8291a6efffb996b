// SPDX-License-Identifier: BSD-3-Clause
// Storage of a VarDCT frame's coefficients behind an abstract interface, so
// the frame decoder can choose 32-bit or 16-bit samples per frame.
#ifndef CORE_AC_COEFFICIENT_IMAGE_H_
#define CORE_AC_COEFFICIENT_IMAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/memory_manager.h>

#include "core/image_ops.h"
#include "core/image_plane.h"
#include "core/memory_owned.h"
#include "core/status.h"

namespace vog {

class AcCoefficientImage {
 public:
  // Values of SampleType().
  static constexpr int kInt16Samples = 0;
  static constexpr int kInt32Samples = 1;

  virtual ~AcCoefficientImage() = default;
  virtual int SampleType() const = 0;
  // Pointer to sample x of row y of plane c, of the sample type above.
  virtual const void* ConstRow(size_t c, size_t y, size_t x) const = 0;
  virtual void* MutableRow(size_t c, size_t y, size_t x) = 0;
  // Distance between rows, in samples of plane 0.
  virtual size_t PixelsPerRow() const = 0;
  // Samples per row and rows of each plane.
  virtual size_t xsize() const = 0;
  virtual size_t ysize() const = 0;
  virtual void ZeroFill() = 0;
  virtual void ZeroFillPlane(size_t c) = 0;
  virtual bool IsEmpty() const = 0;
};

// Coefficients in three planes of T, reported as `kSampleType`.
template <typename T, int kSampleType>
class AcCoefficientPlanes : public AcCoefficientImage {
 public:
  explicit AcCoefficientPlanes(ThreePlaneImage&& planes) : planes_(std::move(planes)) {}
  int SampleType() const override { return kSampleType; }
  const void* ConstRow(size_t c, size_t y, size_t x) const override {
    return planes_.Row<T>(c, y) + x;
  }
  void* MutableRow(size_t c, size_t y, size_t x) override { return planes_.Row<T>(c, y) + x; }
  size_t PixelsPerRow() const override { return planes_.Plane(0).bytes_per_row() / sizeof(T); }
  size_t xsize() const override { return planes_.Plane(0).xsize(); }
  size_t ysize() const override { return planes_.Plane(0).ysize(); }
  void ZeroFill() override { ZeroFillThreePlaneImage(&planes_); }
  void ZeroFillPlane(size_t c) override { ::vog::ZeroFillPlane(&planes_.Plane(c)); }
  bool IsEmpty() const override {
    return planes_.Plane(0).xsize() == 0 || planes_.Plane(0).ysize() == 0;
  }

 private:
  ThreePlaneImage planes_;
};

using AcCoefficientImage32 = AcCoefficientPlanes<int32_t, AcCoefficientImage::kInt32Samples>;
// Half the memory, for frames whose coefficients are known to fit.
using AcCoefficientImage16 = AcCoefficientPlanes<int16_t, AcCoefficientImage::kInt16Samples>;

// A 32-bit coefficient image of xsize × ysize samples per plane; the planes and
// the object itself come from `manager`.
ValueOrStatus<MemoryManagerPtr<AcCoefficientImage>> CreateAcCoefficientImage(
    const VogMemoryManager* manager, uint64_t xsize, uint64_t ysize);

// The same with 16-bit samples.
ValueOrStatus<MemoryManagerPtr<AcCoefficientImage>> CreateAcCoefficientImage16(
    const VogMemoryManager* manager, uint64_t xsize, uint64_t ysize);

}  // namespace vog

#endif  // CORE_AC_COEFFICIENT_IMAGE_H_
