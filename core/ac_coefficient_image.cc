// The 32-bit and 16-bit coefficient images.
#include "core/ac_coefficient_image.h"

#include "core/image_ops.h"

namespace vog {

void AcCoefficientImage32::ZeroFill() { ZeroFillThreePlaneImage(&planes_); }

void AcCoefficientImage32::ZeroFillPlane(size_t c) { ::vog::ZeroFillPlane(&planes_.Plane(c)); }

ValueOrStatus<MemoryManagerPtr<AcCoefficientImage>> CreateAcCoefficientImage(
    const VogMemoryManager* manager, uint64_t xsize, uint64_t ysize) {
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage planes, CreateThreePlaneImageOf(manager, xsize, ysize, 4));
  MemoryManagerPtr<AcCoefficientImage> image =
      NewWithMemoryManager<AcCoefficientImage32>(manager, std::move(planes));
  if (!image) return VOG_FAILURE("allocation of the coefficient image failed");
  return image;
}

void AcCoefficientImage16::ZeroFill() { ZeroFillThreePlaneImage(&planes_); }

void AcCoefficientImage16::ZeroFillPlane(size_t c) { ::vog::ZeroFillPlane(&planes_.Plane(c)); }

ValueOrStatus<MemoryManagerPtr<AcCoefficientImage>> CreateAcCoefficientImage16(
    const VogMemoryManager* manager, uint64_t xsize, uint64_t ysize) {
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage planes, CreateThreePlaneImageOf(manager, xsize, ysize, 2));
  MemoryManagerPtr<AcCoefficientImage> image =
      NewWithMemoryManager<AcCoefficientImage16>(manager, std::move(planes));
  if (!image) return VOG_FAILURE("allocation of the coefficient image failed");
  return image;
}

}  // namespace vog
