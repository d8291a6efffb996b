// SPDX-License-Identifier: BSD-3-Clause
// The encoder object behind every exported encoder function.
#ifndef ENCODER_API_ENCODER_H_
#define ENCODER_API_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <vog/cms_interface.h>
#include <vog/codestream_header.h>
#include <vog/encode.h>
#include <vog/memory_manager.h>

#include "core/image_headers.h"
#include "core/parallel_tasks.h"
#include "encoder_api/compression_params.h"
#include "encoder_api/container_boxes.h"
#include "encoder_api/frame_settings.h"
#include "core/memory_owned.h"
#include "encoder_api/output_processor_wrapper.h"
#include "encoder_api/queued_input.h"

namespace vog {

// The state of one encode: everything VogEncoderReset puts back to its
// defaults. Each default is written once, here, as a member initialiser (or,
// for the basic info, by VogEncoderInitBasicInfo in the constructor): a new
// encoder is built with them, and a reset assigns a fresh session.
struct EncoderSession {
  // `manager` is the encoder's own copy of its memory manager, which the
  // output layer allocates from.
  explicit EncoderSession(const VogMemoryManager* manager);

  // Bound by VogEncoderSetParallelRunner.
  MemoryManagerPtr<ParallelRunnerHandle> runner;
  std::vector<MemoryManagerPtr<VogEncoderFrameSettings>> frame_settings;
  uint64_t num_queued_frames = 0;
  // A frame has been queued in this encode (it may be written by now).
  bool frame_queued = false;
  uint64_t num_queued_boxes = 0;
  // Oldest first.
  std::vector<QueuedInput> input_queue;
  OutputProcessorWrapper output;
  // Codestream headers not yet written: they go out in front of the first
  // frame.
  std::vector<uint8_t> pending_header;
  // Codestream bytes written up to the end of the last encoded frame.
  uint64_t codestream_bytes_written = 0;
  // Frame-index entries and JPEG reconstruction data belong to the encode
  // that made them; kept, they would be written into the next one.
  FrameIndexState frame_index;
  bool use_container = false;
  bool use_boxes = false;
  bool store_jpeg_metadata = false;
  // -1 (the required level), 5 or 10.
  int32_t codestream_level = -1;
  CodestreamMetadata metadata;
  // JPEG reconstruction data of the last JPEG frame added.
  std::vector<uint8_t> jpeg_metadata;
  CompressionParams last_used_params;
  VogBasicInfo basic_info = {};
  uint64_t partial_box_index = 0;
  bool wrote_headers = false;
  bool frames_closed = false;
  bool boxes_closed = false;
  bool basic_info_set = false;
  bool colour_encoding_set = false;
  bool intensity_target_set = false;
};

}  // namespace vog

// The encoder: its memory manager and the members a reset keeps (the CMS,
// the recorded error, the expert-options switch and the Brotli effort), and
// the session of the current encode.
struct VogEncoderStruct : vog::EncoderSession {
  VogEncoderStruct() : vog::EncoderSession(&memory_manager) {}
  VogEncoderStruct(const VogEncoderStruct&) = delete;
  VogEncoderStruct& operator=(const VogEncoderStruct&) = delete;

  // The caller's allocator with the plain-heap defaults filled in; every
  // object said to be owned through it uses this copy, so the encoder never
  // moves.
  VogMemoryManager memory_manager = {};
  VogCmsInterface cms_interface = {};
  bool cms_set = false;
  // Last recorded VogEncoderError code.
  int32_t error = 0;
  bool allow_expert_options = false;
  // -1: derived from the effort.
  int32_t brotli_effort = -1;
};

namespace vog {

// Number of extra channels of the image.
size_t NumExtraChannels(const VogEncoder& encoder);

// The lowest codestream level (5 or 10) that can hold the image as set so
// far, or -1 when none can. With `reason`, receives why a level above 5 is
// needed (null for level 5).
int32_t RequiredCodestreamLevel(const VogEncoder& encoder, const char** reason);

// Whether the caller's basic info asks for the colour to be coded as XYB.
inline bool XybRequested(const VogEncoder& encoder) {
  return encoder.basic_info_set && !encoder.basic_info.uses_stored_profile;
}

// The frame's size: the image's, or the crop's; divided by the resampling
// when the input is already downsampled. Fails for an empty frame.
Status GetFrameDimensions(const VogEncoderFrameSettings& settings, uint64_t* xsize,
                          uint64_t* ysize);

// Puts `frame` at the end of the input queue, with the codestream level and,
// for a lossless frame, the modular settings lossless coding needs.
void EnqueueFrame(VogEncoder* enc, MemoryManagerPtr<QueuedFrame> frame);

// Frames are closed and none ever came: no output can make a file.
inline bool FramesClosedWithoutAny(const VogEncoder& encoder) {
  return encoder.frames_closed && !encoder.frame_queued;
}

// Records `error` in the encoder and returns VOG_ENCODER_ERROR.
inline VogEncoderStatus RecordError(VogEncoder* encoder, int32_t error) {
  encoder->error = error;
  return VOG_ENCODER_ERROR;
}

// Runs an exported function's body. Standard containers report allocation
// failure by throwing; nothing may cross the C interface, so an exception
// becomes a generic failure of the call.
template <typename Fn>
VogEncoderStatus Guarded(VogEncoder* encoder, Fn&& body) noexcept {
  try {
    return body();
  } catch (...) {
    if (encoder != nullptr) encoder->error = VOG_ENCODER_ERROR_GENERIC;
    return VOG_ENCODER_ERROR;
  }
}

}  // namespace vog

#endif  // ENCODER_API_ENCODER_H_
