// SPDX-License-Identifier: BSD-3-Clause
// The output colour decisions of a decoder: the image's own encoding, the
// encoding pixels are delivered in and what follows from that choice. The
// decoder interface fills the record (when the colour information is known
// and when the caller asks for another output); the pipeline assembly and
// the colour stages read it.
#ifndef RENDER_OUTPUT_COLOUR_INFO_H_
#define RENDER_OUTPUT_COLOUR_INFO_H_

#include <vog/cms_interface.h>

#include "core/colour_encoding.h"

namespace vog {

// XYB-to-linear parameters for the output.
struct OpsinParams {
  // The inverse matrix, each of its 9 entries repeated 4 times.
  float inverse_opsin_matrix[9 * 4] = {};
  float opsin_biases[4] = {};
  float opsin_biases_cbrt[4] = {};
  float quant_biases[4] = {};
};

struct OutputColourInfo {
  ColourEncoding own_encoding;
  float own_intensity_target = 255.0f;
  // Row-major.
  float own_inverse_matrix[9] = {};
  bool default_inverse_matrix = true;
  bool xyb_encoded = false;
  ColourEncoding output_encoding;
  // The output encoding with a linear transfer function and no gamma.
  ColourEncoding linear_output_encoding;
  bool output_is_own_encoding = true;
  OpsinParams opsin_params;
  // The XYB transform is the default one at intensity 255.
  bool all_default_opsin = true;
  float inverse_gamma = 1.0f;
  // Y row of the output primaries' RGB-to-XYZ matrix.
  float luminances[3] = {0.2126f, 0.7152f, 0.0722f};
  float desired_intensity_target = 255.0f;
  bool cms_installed = false;
  VogCmsInterface cms = {};
};

}  // namespace vog

#endif  // RENDER_OUTPUT_COLOUR_INFO_H_
