// SPDX-License-Identifier: BSD-3-Clause
// Shrinking a frame's XYB image before it is coded at a lower resolution
// (the frame header's upsampling factor), with the 2× downsamplers tuned to
// the decoder's 2× upsampling for VarDCT frames.
#ifndef ENCODE_LOSSY_DOWNSAMPLE_H_
#define ENCODE_LOSSY_DOWNSAMPLE_H_

#include <stdint.h>

#include "core/frame_header.h"
#include "core/image_plane.h"
#include "core/status.h"

namespace vog {

// The settings of the frame's compression parameters that choose the
// downsampler.
struct DownsampleSettings {
  // 10 − effort; above 3 the 2× downsampler is the faster sharper kernel.
  int32_t speed_tier = 3;
  // The caller's pixels are already at the frame's resolution.
  bool already_downsampled = false;
};

// Replaces `image` by its version at the resolution of `header`'s upsampling
// factor (1, 2, 4 or 8). Nothing happens for an image from a JPEG file, for
// factor 1 or when the input is already downsampled. A VarDCT frame by 2
// takes SharperDownsample2x (speed tier above 3) or IterativeDownsample2x;
// other factors and modular frames average boxes of factor × factor. A
// VarDCT frame's image is then padded to a multiple of 8 each way. The
// image is replaced only when every plane succeeded.
Status DownsampleFrameInput(const FrameHeader& header, const DownsampleSettings& settings,
                            bool from_jpeg, ThreePlaneImage* image);

// Replace `image` (three float planes) by its small version ceil(W/2) ×
// ceil(H/2), allocated 8 samples larger each way. The sharper one applies
// SharperDownsamplePlane; the iterative one refines that result three
// times by upsampling it, comparing with the input and correcting by the
// transposed upsampling of the difference, then limits its ringing.
Status SharperDownsample2x(ThreePlaneImage* image);
Status IterativeDownsample2x(ThreePlaneImage* image);

}  // namespace vog

#endif  // ENCODE_LOSSY_DOWNSAMPLE_H_
