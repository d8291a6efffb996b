// SPDX-License-Identifier: BSD-3-Clause
// Per-frame settings of the encoder: the values a frame takes with it when it
// is queued.
#ifndef ENCODER_API_FRAME_SETTINGS_H_
#define ENCODER_API_FRAME_SETTINGS_H_

#include <stdint.h>

#include <string>
#include <vector>

#include <vog/codestream_header.h>
#include <vog/encode.h>

#include "core/encoder_statistics.h"
#include "encoder_api/compression_params.h"

namespace vog {

// Everything a queued frame copies from its frame settings.
struct FrameSettingsValues {
  bool lossless = false;
  CompressionParams params;
  // All zero until VogEncoderSetFrameHeader.
  VogFrameHeader header = {};
  // One entry per extra channel once any is set.
  std::vector<VogBlendInfo> extra_channel_blend;
  // Raw bytes, not terminated; fewer than kMaxFrameNameBytes.
  std::string name;
  // All zero: the bit depth of the pixel format.
  VogBitDepth bit_depth = {};
  // Recorded in the frame index box.
  bool frame_index = false;
  // Statistics target, or null.
  EncoderStats* stats = nullptr;
};

// Frame names must stay below this many bytes.
inline constexpr size_t kMaxFrameNameBytes = 1072;

}  // namespace vog

// The exported frame-settings object; owned by its encoder.
struct VogEncoderFrameSettingsStruct {
  VogEncoder* encoder = nullptr;
  vog::FrameSettingsValues values;
};

#endif  // ENCODER_API_FRAME_SETTINGS_H_
