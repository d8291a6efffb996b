// Output colour records for tests and benchmarks of the colour stages: an
// image's own encoding, the output encoding with its linear twin and
// luminances, and the default XYB parameters at an intensity target.
#ifndef TESTING_COLOUR_STAGE_INFO_H_
#define TESTING_COLOUR_STAGE_INFO_H_

#include <math.h>

#include "core/colour_encoding.h"
#include "core/colour_maths.h"
#include "core/image_headers.h"
#include "render/output_colour_info.h"

namespace vog {
namespace testing {

// `c` with a linear transfer function and its profile.
inline ColourEncoding LinearTwin(const ColourEncoding& c) {
  ColourEncoding linear = c;
  linear.tf.have_gamma = false;
  linear.tf.transfer_function = TransferFunctionType::kLinear;
  (void)CreateIccProfile(&linear);
  return linear;
}

// An encoding of D65 white with the given primaries and transfer function.
inline ColourEncoding EncodingOf(Primaries primaries, TransferFunctionType transfer,
                                 bool grey = false) {
  return MakeColourEncodingPair(primaries, transfer)[grey ? 1 : 0];
}

// The record as the output colour decisions leave it for an image of `own`
// encoding and intensity target delivered in `output`: luminances of the
// output primaries, the inverse gamma, and the default opsin parameters
// (the matrix unadapted, which is right for sRGB primaries).
inline OutputColourInfo OutputColourInfoFor(const ColourEncoding& own, const ColourEncoding& output,
                                            float intensity_target, bool xyb_encoded = true) {
  OutputColourInfo info;
  info.own_encoding = own;
  info.own_intensity_target = intensity_target;
  info.desired_intensity_target = intensity_target;
  info.xyb_encoded = xyb_encoded;
  info.output_encoding = output;
  info.linear_output_encoding = LinearTwin(output);
  info.output_is_own_encoding = SameColourEncoding(own, output);
  ScaleOpsinInverseMatrix(DefaultOpsinInverseMatrix(), info.opsin_params.inverse_opsin_matrix,
                          intensity_target);
  for (size_t i = 0; i < 3; ++i) {
    info.opsin_params.opsin_biases[i] = -0.0037930734f;
    info.opsin_params.opsin_biases_cbrt[i] = cbrtf(-0.0037930734f);
  }
  info.opsin_params.opsin_biases[3] = 1.0f;
  info.opsin_params.opsin_biases_cbrt[3] = 1.0f;
  double xy[6];
  double wx, wy;
  WhitePointXy(output, &wx, &wy);
  float matrix[9];
  if (!output.IsGrey() && PrimariesXy(output, xy).ok() &&
      PrimariesToXyzMatrix(xy[0], xy[1], xy[2], xy[3], xy[4], xy[5], wx, wy, matrix).ok()) {
    for (size_t i = 0; i < 3; ++i) info.luminances[i] = matrix[3 + i];
  }
  if (output.tf.have_gamma) {
    info.inverse_gamma = output.tf.gamma * 1e-7f;
  } else if (output.tf.transfer_function == TransferFunctionType::kDci) {
    info.inverse_gamma = 1.0f / 2.6f;
  }
  return info;
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_COLOUR_STAGE_INFO_H_
