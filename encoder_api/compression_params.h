// SPDX-License-Identifier: BSD-3-Clause
// The compression parameters of one frame, as the frame settings fill them
// and every encoding step reads them.
#ifndef ENCODER_API_COMPRESSION_PARAMS_H_
#define ENCODER_API_COMPRESSION_PARAMS_H_

#include <stdint.h>

#include <vog/cms_interface.h>
#include <vog/encode.h>

#include "core/status.h"
#include "encode_lossy/lossy_params.h"

namespace vog {

// One record that the frame settings fill and the frame encoder passes
// around, built in layers by who reads the fields, so that each folder sees
// only what its own code reads and the layers stay one way:
//   ModularParams (encode_entropy/modular_params.h): what the modular
//     encoder reads, among it what every coding step shares (distance,
//     speed tier, decoding speed, the modular switch, colour transform);
//   LossyParams (encode_lossy/lossy_params.h): adds what the lossy tools
//     read;
//   CompressionParams (here): adds what only the frame path and the encoder
//     interface read.
// Each layer derives from the one below rather than holding it as a member,
// so that a field has one name wherever it is read (params.distance,
// params.epf_iterations), and a CompressionParams passes as it is to a tool
// that takes `const LossyParams&` or `const ModularParams&`. A new field
// goes into the lowest layer whose code reads it.
struct CompressionParams : LossyParams {
  // Settles the frame encoder's working copy: `manual_noise` must hold 0
  // or 8 values and `manual_xyb_factors` 0 or 3; a VarDCT frame at distance
  // 0 is coded at 0.001; the distance before resampling is kept in
  // `full_size_distance`; automatic resampling becomes 1, or 2 at distance
  // 20 and above (unless the input is already downsampled), with the
  // distance 6 + (d − 20) / 4 at the smaller size; automatic extra-channel
  // resampling follows the resampling. Fails only on the list sizes.
  Status Normalise();

  // Read by the frame path: frame header, passes, group order, pixel input
  // and the chunked decision.

  int32_t modular_group_size_shift = -1;
  int8_t preview = -1;
  int8_t progressive_ac = -1;
  int8_t quantized_progressive_ac = -1;
  bool centre_first = false;
  int64_t centre_x = -1;
  int64_t centre_y = -1;
  int32_t buffering = -1;
  bool full_image_heuristics = true;

  // Read by the encoder interface only: boxes and JPEG reconstruction data,
  // and the debug-image hook.

  // Brotli quality for boxes and JPEG reconstruction data; -1 from the effort.
  int32_t brotli_effort = -1;
  // The frame encoder is given the encoder's interface separately; these stay
  // unset in frame settings.
  VogCmsInterface cms_interface = {};
  bool cms_set = false;
  // Boxes taken from JPEG files: Brotli-compressed, and which are kept.
  bool compress_boxes = true;
  bool keep_exif = true;
  bool keep_xmp = true;
  bool keep_jumbf = true;
};

}  // namespace vog

#endif  // ENCODER_API_COMPRESSION_PARAMS_H_
