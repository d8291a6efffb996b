// SPDX-License-Identifier: BSD-3-Clause
// Creation of the 32-bit and 16-bit coefficient images.
#include "core/ac_coefficient_image.h"

namespace vog {
namespace {

// Makes three planes whose samples take the given number of bytes, moves them into an object of
// class Image and returns it through the abstract interface. The two public functions differ only
// in the class and sample size they pass. These must agree: the class indexes rows as its own
// sample type, whatever size the planes were created with.
template <typename Image>
ValueOrStatus<MemoryManagerPtr<AcCoefficientImage>> CreatePlanes(const VogMemoryManager* manager,
                                                                 uint64_t xsize, uint64_t ysize,
                                                                 size_t sample_size) {
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage planes,
                       CreateThreePlaneImageOf(manager, xsize, ysize, sample_size));
  MemoryManagerPtr<AcCoefficientImage> image =
      NewWithMemoryManager<Image>(manager, std::move(planes));
  // The object is allocated separately, after the planes, so it can fail even when they succeeded.
  if (!image) return VOG_FAILURE("allocation of the coefficient image failed");
  return image;
}

}  // namespace

ValueOrStatus<MemoryManagerPtr<AcCoefficientImage>> CreateAcCoefficientImage(
    const VogMemoryManager* manager, uint64_t xsize, uint64_t ysize) {
  return CreatePlanes<AcCoefficientImage32>(manager, xsize, ysize, sizeof(int32_t));
}

ValueOrStatus<MemoryManagerPtr<AcCoefficientImage>> CreateAcCoefficientImage16(
    const VogMemoryManager* manager, uint64_t xsize, uint64_t ysize) {
  return CreatePlanes<AcCoefficientImage16>(manager, xsize, ysize, sizeof(int16_t));
}

}  // namespace vog
