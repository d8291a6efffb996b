// The frame decoder: sections in any order, group tasks, flushes and
// reference slots.
#include "render/frame_decoder.h"

namespace vog {

// Holds the pointers and the pipeline choice given to Init, and answers the other calls with fixed
// results. Init checks no argument and takes no ownership, so it returns STATUS_OK for null
// pointers too, and what they point to must outlive their use here. The decoding calls return a
// failure without touching their arguments, so callers have to check each Status.
Status FrameDecoder::Init(DecoderPassState* pass_state, const CodestreamMetadata* metadata,
                          const ParallelRunnerHandle* runner, bool full_frame_pipeline) {
  pass_state_ = pass_state;
  metadata_ = metadata;
  runner_ = runner;
  full_frame_pipeline_ = full_frame_pipeline;
  return STATUS_OK;
}
Status FrameDecoder::InitFrame(BitReader*, ImagePack*, bool) { return VOG_FAILURE("not built"); }
Status FrameDecoder::InitFrameOutput() { return VOG_FAILURE("not built"); }
Status FrameDecoder::ProcessSections(const SectionInfo*, size_t, int32_t*) {
  return VOG_FAILURE("not built");
}
Status FrameDecoder::Flush() { return VOG_FAILURE("not built"); }
Status FrameDecoder::FinalizeFrame() { return VOG_FAILURE("not built"); }
// All bits set gives the largest uint64_t, so no other value compares above it.
uint64_t FrameDecoder::NextProgressiveStop() const { return ~uint64_t{0}; }
bool FrameDecoder::HasEverything() const { return false; }
uint32_t FrameDecoder::ReferenceSlotsWritten(const FrameHeader&) { return 0; }
uint32_t FrameDecoder::ReferenceSlotsRead() const { return 0; }
uint32_t FrameDecoder::NumCompletePasses() const { return 0; }
void FrameDecoder::Destroy() {}
Status DecodeFrameFromBuffer(DecoderPassState*, const ParallelRunnerHandle*, const uint8_t*,
                             size_t, FrameHeader*, ImagePack*, const CodestreamMetadata*, bool) {
  return VOG_FAILURE("not built");
}

}  // namespace vog
