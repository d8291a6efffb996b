// The 32-bit coefficient image.
#include "core/ac_coefficient_image.h"

#include <new>

#include "core/image_ops.h"

namespace vog {

void AcCoefficientImage32::ZeroFill() { ZeroFillThreePlaneImage(&planes_); }

void AcCoefficientImage32::ZeroFillPlane(size_t c) { ::vog::ZeroFillPlane(&planes_.Plane(c)); }

ValueOrStatus<std::unique_ptr<AcCoefficientImage>> CreateAcCoefficientImage(
    const VogMemoryManager* manager, uint64_t xsize, uint64_t ysize) {
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage planes, CreateThreePlaneImageOf(manager, xsize, ysize, 4));
  std::unique_ptr<AcCoefficientImage> image(new (std::nothrow)
                                                AcCoefficientImage32(std::move(planes)));
  if (!image) return VOG_FAILURE("out of memory");
  return image;
}

}  // namespace vog
