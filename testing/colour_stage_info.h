// SPDX-License-Identifier: BSD-3-Clause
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

// The forward XYB conversion of the encoder, evaluated in double precision
// as an independent reference: the absorbance matrix (scaled by intensity
// target / 255), bias 0.0037930734, cube root minus the cube root of the
// bias, then X = (L − M)/2, Y = (L + M)/2, B = S.
inline void LinearToXyb(const double rgb[3], double intensity_target, double xyb[3]) {
  static const double kAbsorbance[3][3] = {
      {0.3, 0.622, 0.078},
      {0.23, 0.692, 0.078},
      {0.24342268705368042, 0.20476745069026947, 0.5518098473548889}};
  const double bias = 0.0037930734;
  double lms[3];
  for (int i = 0; i < 3; ++i) {
    double mixed = bias;
    for (int j = 0; j < 3; ++j) mixed += kAbsorbance[i][j] * rgb[j] * intensity_target / 255.0;
    lms[i] = cbrt(mixed) - cbrt(bias);
  }
  xyb[0] = (lms[0] - lms[1]) / 2;
  xyb[1] = (lms[0] + lms[1]) / 2;
  xyb[2] = lms[2];
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_COLOUR_STAGE_INFO_H_
