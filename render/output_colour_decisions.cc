// SPDX-License-Identifier: BSD-3-Clause
// The output colour decisions: the first output encoding of an image, the
// caller's requests, and the parameters derived from the chosen encoding.
#include "render/output_colour_decisions.h"

#include <math.h>

#include <memory>

#include "core/colour_maths.h"
#include "render/stage_factories.h"

namespace vog {

namespace {

// The white point and primaries of `c` as single-precision xy values.
Status ChromaticitiesOf(const ColourEncoding& c, float xy[8]) {
  double white_x = 0;
  double white_y = 0;
  WhitePointXy(c, &white_x, &white_y);
  double primaries[6];
  VOG_RETURN_IF_ERROR(PrimariesXy(c, primaries));
  for (int i = 0; i < 6; ++i) xy[i] = static_cast<float>(primaries[i]);
  xy[6] = static_cast<float>(white_x);
  xy[7] = static_cast<float>(white_y);
  return STATUS_OK;
}

// Whether a colour-management stage would turn samples of the image's own
// encoding into `requested`: only with a module installed, and only between
// encodings with the same kind of channels.
bool ConvertsToEncoding(const OutputColourInfo& info, const ColourEncoding& requested) {
  if (!info.cms_installed) return false;
  OutputColourInfo candidate = info;
  candidate.output_encoding = requested;
  candidate.output_is_own_encoding = false;
  ValueOrStatus<std::unique_ptr<RenderStage>> stage =
      CreateColourConversionStage(candidate, info.own_encoding);
  return stage.ok() && stage.value() != nullptr;
}

}  // namespace

bool CanOutputToEncoding(const ColourEncoding& encoding) {
  if (!encoding.have_fields) return false;
  const TransferFunction& tf = encoding.tf;
  bool known_curve = tf.have_gamma;
  switch (tf.transfer_function) {
    case TransferFunctionType::k709:
    case TransferFunctionType::kLinear:
    case TransferFunctionType::kSrgb:
    case TransferFunctionType::kPq:
    case TransferFunctionType::kDci:
    case TransferFunctionType::kHlg:
      known_curve = true;
      break;
    default:
      break;
  }
  if (!known_curve) return false;
  return !encoding.IsGrey() || encoding.white_point == WhitePoint::kD65;
}

Status SetOutputColourFromMetadata(OutputColourInfo* info, const CodestreamMetadata& metadata) {
  const ImageMetadata& image = metadata.image_metadata;
  const OpsinInverseMatrix& opsin = metadata.transform_data.opsin_inverse_matrix;
  // Gathered apart and committed with the output encoding, so that a failure
  // leaves the record as it was.
  OutputColourInfo next = *info;
  next.own_encoding = image.colour_encoding;
  next.own_intensity_target = image.IntensityTarget();
  next.desired_intensity_target = next.own_intensity_target;
  for (int i = 0; i < 9; ++i) next.own_inverse_matrix[i] = opsin.inverse_matrix[i];
  next.default_inverse_matrix = opsin.all_default;
  next.xyb_encoded = image.xyb_encoded;
  for (int i = 0; i < 3; ++i) {
    next.opsin_params.opsin_biases[i] = opsin.opsin_biases[i];
    next.opsin_params.opsin_biases_cbrt[i] = cbrtf(opsin.opsin_biases[i]);
  }
  next.opsin_params.opsin_biases[3] = 1.0f;
  next.opsin_params.opsin_biases_cbrt[3] = 1.0f;
  for (int i = 0; i < 4; ++i) next.opsin_params.quant_biases[i] = opsin.quant_biases[i];
  const ColourEncoding& first = !image.xyb_encoded || CanOutputToEncoding(next.own_encoding)
                                    ? next.own_encoding
                                    : LinearColourEncodings(next.own_encoding.IsGrey());
  const ColourEncoding output = first;
  VOG_RETURN_IF_ERROR(SetOutputColourEncoding(&next, output));
  *info = std::move(next);
  return STATUS_OK;
}

Status SetRequestedOutputColour(OutputColourInfo* info, const ColourEncoding& requested) {
  const ColourEncoding& current = info->output_encoding;
  if (requested.IsXyb()) {
    if (current.colour_space == ColourSpace::kRgb && current.primaries != Primaries::kSrgb) {
      return VOG_FAILURE("XYB output after an output with other primaries than sRGB");
    }
    if (current.tf.IsPq()) return VOG_FAILURE("XYB output after a PQ output");
  }
  if (!info->xyb_encoded) {
    if (!CanOutputToEncoding(requested)) return VOG_FAILURE("an encoding that cannot be output");
    // The samples of a non-XYB image are in the image's own encoding; a
    // different output would need a conversion, or the pixels would come
    // out mislabelled (and tone mapping would apply the wrong curve).
    if (!SameColourEncoding(info->own_encoding, requested) &&
        !ConvertsToEncoding(*info, requested)) {
      return VOG_FAILURE("no stage converts the image's samples to the requested encoding");
    }
  }
  return SetOutputColourEncoding(info, requested);
}

Status SetOutputColourEncoding(OutputColourInfo* info, const ColourEncoding& encoding) {
  OutputColourInfo next = *info;
  next.output_encoding = encoding;
  next.linear_output_encoding = encoding;
  next.linear_output_encoding.tf.have_gamma = false;
  next.linear_output_encoding.tf.gamma = 0;
  next.linear_output_encoding.tf.transfer_function = TransferFunctionType::kLinear;
  // The bytes were synthesised for the other curve; whoever needs the
  // linear twin's profile synthesises it.
  if (encoding.have_fields) next.linear_output_encoding.icc.clear();
  next.output_is_own_encoding = SameColourEncoding(next.own_encoding, encoding);

  next.luminances[0] = 0.2126f;
  next.luminances[1] = 0.7152f;
  next.luminances[2] = 0.0722f;
  float matrix[9];
  for (int i = 0; i < 9; ++i) matrix[i] = next.own_inverse_matrix[i];
  bool matrix_is_default = next.default_inverse_matrix;
  if (!encoding.IsGrey() && (encoding.primaries != Primaries::kSrgb ||
                             encoding.white_point != WhitePoint::kD65)) {
    float srgb_xy[8];
    VOG_RETURN_IF_ERROR(ChromaticitiesOf(SrgbColourEncodings(false), srgb_xy));
    float srgb_to_xyz[9];
    VOG_RETURN_IF_ERROR(PrimariesToXyzMatrix(srgb_xy[0], srgb_xy[1], srgb_xy[2], srgb_xy[3],
                                             srgb_xy[4], srgb_xy[5], srgb_xy[6], srgb_xy[7],
                                             srgb_to_xyz));
    float srgb_adapt[9];
    VOG_RETURN_IF_ERROR(AdaptationToD50Matrix(srgb_xy[6], srgb_xy[7], srgb_adapt));
    float srgb_to_d50[9];
    MultiplyMatrix3(srgb_adapt, srgb_to_xyz, srgb_to_d50);

    float xy[8];
    VOG_RETURN_IF_ERROR(ChromaticitiesOf(encoding, xy));
    float to_xyz[9];
    VOG_RETURN_IF_ERROR(
        PrimariesToXyzMatrix(xy[0], xy[1], xy[2], xy[3], xy[4], xy[5], xy[6], xy[7], to_xyz));
    for (int i = 0; i < 3; ++i) next.luminances[i] = to_xyz[3 + i];
    if (next.xyb_encoded) {
      float adapt[9];
      VOG_RETURN_IF_ERROR(AdaptationToD50Matrix(xy[6], xy[7], adapt));
      float from_d50[9];
      MultiplyMatrix3(adapt, to_xyz, from_d50);
      VOG_RETURN_IF_ERROR(InvertMatrix3(from_d50));
      float srgb_to_output[9];
      MultiplyMatrix3(from_d50, srgb_to_d50, srgb_to_output);
      float adapted[9];
      MultiplyMatrix3(srgb_to_output, next.own_inverse_matrix, adapted);
      for (int i = 0; i < 9; ++i) matrix[i] = adapted[i];
      matrix_is_default = false;
    }
  }
  if (encoding.IsGrey()) {
    // Every output row computes the luminance.
    float luminance_rows[9];
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) luminance_rows[3 * r + c] = next.luminances[c];
    }
    float grey[9];
    MultiplyMatrix3(luminance_rows, matrix, grey);
    for (int i = 0; i < 9; ++i) matrix[i] = grey[i];
  }
  if (next.xyb_encoded) {
    ScaleOpsinInverseMatrix(matrix, next.opsin_params.inverse_opsin_matrix,
                            next.own_intensity_target);
    next.all_default_opsin =
        fabs(static_cast<double>(next.own_intensity_target) - 255.0) <= 0.1 && matrix_is_default;
  }
  if (encoding.tf.have_gamma) {
    next.inverse_gamma = static_cast<float>(encoding.tf.gamma * 1e-7);
  } else if (encoding.tf.transfer_function == TransferFunctionType::kDci) {
    next.inverse_gamma = 1.0f / 2.6f;
  } else {
    next.inverse_gamma = 1.0f;
  }
  *info = std::move(next);
  return STATUS_OK;
}

}  // namespace vog
