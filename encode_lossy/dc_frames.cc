// The DC-frame path of progressive DC: the frame's DC encoded as DC frames
// ahead of the frame, and decoded back so that the frame is coded against
// the DC the decoder will see.
#include "encode_lossy/frame_coefficients.h"

namespace vog {

Status EncodeDcFrames(const FrameHeader& header, const ParallelRunnerHandle& pool,
                      ThreePlaneImage&& dc, EncoderPassState* state, EncoderStats* stats) {
  (void)header, (void)pool, (void)dc, (void)stats;
  if (!state->encode_dc_frame) return VOG_FAILURE("no DC-frame encoder installed");
  return VOG_FAILURE("progressive DC frames are not encoded yet");
}

}  // namespace vog
