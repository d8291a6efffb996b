// SPDX-License-Identifier: BSD-3-Clause
// Conversion of a frame's colour planes from the image's colour encoding to
// XYB before they are coded, optionally keeping their linear sRGB samples.
#ifndef ENCODE_LOSSY_LINEAR_TO_XYB_H_
#define ENCODE_LOSSY_LINEAR_TO_XYB_H_

#include <vog/cms_interface.h>

#include "core/colour_encoding.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/status.h"

namespace vog {

// Converts `image` (three float planes in `encoding`) in place to X, Y, B
// for `intensity_target` (finite and positive). Linear sRGB input (grey or
// colour) is converted directly; sRGB-encoded input (RGB or grey, D65, sRGB
// primaries, the sRGB curve) is decoded by the rational approximation on
// the way; any other encoding goes first to linear sRGB of its kind through
// `cms` (reading `black`, the fourth ink, for CMYK). With `linear` given,
// it receives the linear sRGB samples of the same pixels. `black` and
// `linear`, when given, must have the image's size; a mismatch or a bad
// intensity target fails before the image is touched. Failures of the
// colour conversion are returned unchanged (the image is then undefined).
// Non-finite samples give defined, finite XYB values: a NaN sample sets the
// LMS mixes it enters to 0, as negative mixes are, and infinite mixes are
// clamped (kMinCubeRootInput); the linear copy keeps them as they are.
Status ConvertLinearToXyb(const ColourEncoding& encoding, const ImagePlane* black,
                          const ParallelRunnerHandle& runner, ThreePlaneImage* image,
                          const VogCmsInterface& cms, ThreePlaneImage* linear,
                          float intensity_target);

}  // namespace vog

#endif  // ENCODE_LOSSY_LINEAR_TO_XYB_H_
