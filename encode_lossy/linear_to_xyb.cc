// SPDX-License-Identifier: BSD-3-Clause
// The choice between the direct, the sRGB-decoding and the colour-managed
// paths to XYB.
#include "encode_lossy/linear_to_xyb.h"

#include <math.h>

#include "core/image_colour_transform.h"
#include "core/image_ops.h"
#include "core/rect.h"
#include "encode_lossy/linear_to_xyb_rows.h"

namespace vog {
namespace {

// The sRGB curve over sRGB primaries and D65, in RGB or grey: the encodings
// the sRGB row kernels decode themselves.
bool IsSrgbOfEitherKind(const ColourEncoding& encoding) {
  return encoding.have_fields &&
         (encoding.colour_space == ColourSpace::kRgb ||
          encoding.colour_space == ColourSpace::kGrey) &&
         encoding.white_point == WhitePoint::kD65 && encoding.primaries == Primaries::kSrgb &&
         !encoding.tf.have_gamma && encoding.tf.transfer_function == TransferFunctionType::kSrgb;
}

}  // namespace

Status ConvertLinearToXyb(const ColourEncoding& encoding, const ImagePlane* black,
                          const ParallelRunnerHandle& runner, ThreePlaneImage* image,
                          const VogCmsInterface& cms, ThreePlaneImage* linear,
                          float intensity_target) {
  if (!(intensity_target > 0.0f) || !isfinite(intensity_target)) {
    return VOG_FAILURE("intensity target %g", intensity_target);
  }
  const uint32_t xsize = image->xsize(), ysize = image->ysize();
  if (black != nullptr && (black->xsize() != xsize || black->ysize() != ysize)) {
    return VOG_FAILURE("black plane %ux%u for an image of %ux%u", black->xsize(), black->ysize(),
                       xsize, ysize);
  }
  if (linear != nullptr && (linear->xsize() != xsize || linear->ysize() != ysize)) {
    return VOG_FAILURE("linear output %ux%u for an image of %ux%u", linear->xsize(),
                       linear->ysize(), xsize, ysize);
  }
  PremultipliedAbsorbance absorbance;
  ComputePremultipliedAbsorbance(intensity_target, &absorbance);
  const Rect whole{0, 0, xsize, ysize};
  const bool grey = encoding.IsGrey();

  if (SameColourEncoding(encoding, LinearColourEncodings(grey))) {
    if (linear != nullptr)
      VOG_RETURN_IF_ERROR(CopyThreePlaneImageRect(*image, whole, linear, whole));
    return LinearRgbToXybRows(absorbance, runner, image);
  }
  if (IsSrgbOfEitherKind(encoding)) {
    if (linear != nullptr) return SrgbToXybAndLinearRows(absorbance, runner, image, linear);
    return SrgbToXybRows(absorbance, runner, image);
  }
  ThreePlaneImage* converted = linear != nullptr ? linear : image;
  VOG_RETURN_IF_ERROR(ConvertImageColours(image->Plane(0).manager(), encoding, *image, black, whole,
                                          LinearColourEncodings(grey), cms, runner, converted,
                                          intensity_target));
  if (linear != nullptr) VOG_RETURN_IF_ERROR(CopyThreePlaneImageRect(*linear, whole, image, whole));
  return LinearRgbToXybRows(absorbance, runner, image);
}

}  // namespace vog
