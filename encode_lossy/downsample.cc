// SPDX-License-Identifier: BSD-3-Clause
// The frame-level downsampling choice and the two 2× downsamplers.
#include "encode_lossy/downsample.h"

#include <utility>

#include "core/image_ops.h"
#include "encode_lossy/downsample_planes.h"

namespace vog {
namespace {

// A float plane of xsize × ysize with room for the later padding to a
// multiple of 8.
ValueOrStatus<ImagePlane> CreateSmallPlane(const VogMemoryManager* manager, size_t xsize,
                                           size_t ysize) {
  // Padding to a multiple of 8 adds at most 7 samples each way, so 8 spare ones suffice: a width
  // of 13 pads to 16 and the allocation holds 21.
  VOG_ASSIGN_OR_RETURN(ImagePlane plane,
                       CreateFloatPlane(manager, uint64_t{xsize} + 8, uint64_t{ysize} + 8));
  VOG_RETURN_IF_ERROR(plane.ShrinkTo(static_cast<uint32_t>(xsize), static_cast<uint32_t>(ysize)));
  return plane;
}

// The planes one iterative downsampling works in, made once for the three
// planes of an image (all of one size).
struct IterativeScratch {
  static ValueOrStatus<IterativeScratch> Create(const VogMemoryManager* manager, size_t xsize,
                                                size_t ysize) {
    // Rounded up, as in the plane operations: 5 columns make 3. Upsample2xClamped fails when the
    // small and big sizes do not match this way.
    const size_t small_x = (xsize + 1) / 2, small_y = (ysize + 1) / 2;
    IterativeScratch s;
    VOG_ASSIGN_OR_RETURN(s.box, CreateFloatPlane(manager, small_x, small_y));
    VOG_ASSIGN_OR_RETURN(s.contrast, CreateFloatPlane(manager, small_x, small_y));
    VOG_ASSIGN_OR_RETURN(s.initial, CreateFloatPlane(manager, small_x, small_y));
    VOG_ASSIGN_OR_RETURN(s.weights, CreateFloatPlane(manager, xsize, ysize));
    VOG_ASSIGN_OR_RETURN(s.weights2, CreateFloatPlane(manager, small_x, small_y));
    VOG_ASSIGN_OR_RETURN(s.up, CreateFloatPlane(manager, xsize, ysize));
    VOG_ASSIGN_OR_RETURN(s.correction, CreateFloatPlane(manager, small_x, small_y));
    // Every input sample weighs 1; weights2 is what the transposed
    // upsampling makes of that, the normaliser of each correction.
    for (size_t y = 0; y < ysize; ++y) {
      float* row = s.weights.Row<float>(y);
      for (size_t x = 0; x < xsize; ++x) row[x] = 1.0f;
    }
    // AntiUpsample2x counts samples outside the plane as 0, so weights2 is computed per sample
    // instead of being one constant: near the borders fewer input samples contribute.
    VOG_RETURN_IF_ERROR(AntiUpsample2x(s.weights, &s.weights2));
    return s;
  }

  // weights and weights2 keep what Create put there; the other planes are overwritten for each
  // image plane, so one scratch serves one plane at a time.
  ImagePlane box, contrast, initial, weights, weights2, up, correction;
};

// `plane` must have the size the scratch was created for, since the plane operations reject
// mismatched sizes.
Status IterativeDownsamplePlane(const ImagePlane& plane, IterativeScratch* s, ImagePlane* out) {
  VOG_RETURN_IF_ERROR(DownsamplePlaneInto(plane, 2, &s->box));
  VOG_RETURN_IF_ERROR(LocalContrastPlane(s->box, &s->contrast));
  VOG_RETURN_IF_ERROR(SharperDownsamplePlane(plane, &s->initial));
  // Refinement works on a copy because ReduceRinging needs the unrefined result at the end.
  VOG_RETURN_IF_ERROR(CopyPlane(s->initial, out));
  for (int iteration = 0; iteration < 3; ++iteration) {
    // Computed anew each round, as `out` has changed since the last one.
    VOG_RETURN_IF_ERROR(Upsample2xClamped(*out, &s->up));
    // up becomes the weighted difference to the input, in place.
    VOG_RETURN_IF_ERROR(LinearCombination(1.0f, plane, -1.0f, s->up, &s->up));
    VOG_RETURN_IF_ERROR(MultiplyPlanes(s->up, s->weights, &s->up));
    VOG_RETURN_IF_ERROR(AntiUpsample2x(s->up, &s->correction));
    // Both planes went through the same transposed kernel, so the division leaves a weighted mean
    // of the nearby differences: a difference of 0.1 everywhere gives a correction of 0.1, at the
    // borders too.
    VOG_RETURN_IF_ERROR(DividePlanes(s->correction, s->weights2, &s->correction));
    VOG_RETURN_IF_ERROR(LinearCombination(1.0f, *out, 1.0f, s->correction, out));
  }
  // Each sample is held to the range of its 3×3 neighbourhood in `initial`, widened by twice the
  // local contrast: a range of 0.2 to 0.5 with contrast 0.05 allows 0.1 to 0.6.
  return ReduceRinging(s->initial, s->contrast, out);
}

// Replaces the image by three small planes from `downsample_plane`.
template <class PlaneFn>
Status ReplaceBySmallPlanes(ThreePlaneImage* image, const PlaneFn& downsample_plane) {
  const size_t small_x = (size_t{image->xsize()} + 1) / 2;
  const size_t small_y = (size_t{image->ysize()} + 1) / 2;
  ThreePlaneImage small;
  for (size_t c = 0; c < 3; ++c) {
    const ImagePlane& plane = image->Plane(c);
    if (plane.element_size() != 4) return VOG_FAILURE("downsampling a non-float plane");
    // The output size comes from the image and the iterative scratch is shared, so all three
    // planes must agree.
    if (plane.xsize() != image->xsize() || plane.ysize() != image->ysize()) {
      return VOG_FAILURE("downsampling planes of different sizes");
    }
    VOG_ASSIGN_OR_RETURN(small.Plane(c), CreateSmallPlane(plane.manager(), small_x, small_y));
    VOG_RETURN_IF_ERROR(downsample_plane(plane, &small.Plane(c)));
  }
  *image = std::move(small);
  return STATUS_OK;
}

}  // namespace

Status SharperDownsample2x(ThreePlaneImage* image) {
  return ReplaceBySmallPlanes(image, SharperDownsamplePlane);
}

Status IterativeDownsample2x(ThreePlaneImage* image) {
  VOG_ASSIGN_OR_RETURN(IterativeScratch scratch,
                       IterativeScratch::Create(image->Plane(0).manager(), image->xsize(),
                                                image->ysize()));
  return ReplaceBySmallPlanes(image, [&](const ImagePlane& plane, ImagePlane* out) {
    return IterativeDownsamplePlane(plane, &scratch, out);
  });
}

Status DownsampleFrameInput(const FrameHeader& header, const DownsampleSettings& settings,
                            bool from_jpeg, ThreePlaneImage* image) {
  const uint32_t factor = header.upsampling;
  // Returning here also skips the padding below.
  if (from_jpeg || factor == 1 || settings.already_downsampled) return STATUS_OK;
  if (factor != 2 && factor != 4 && factor != 8) return VOG_FAILURE("upsampling factor %u", factor);
  const bool vardct = !header.IsModular();
  if (factor == 2 && vardct) {
    VOG_RETURN_IF_ERROR(settings.speed_tier > 3 ? SharperDownsample2x(image)
                                                : IterativeDownsample2x(image));
  } else {
    VOG_ASSIGN_OR_RETURN(ThreePlaneImage small, DownsampleThreePlaneImage(*image, factor));
    *image = std::move(small);
  }
  // Padding follows the shrinking, as it is the small size that must be a multiple of 8: 1001
  // columns by 2 become 501, then 504.
  if (vardct) VOG_RETURN_IF_ERROR(PadImageToBlockMultiple(image, 8));
  return STATUS_OK;
}

}  // namespace vog
