// SPDX-License-Identifier: BSD-3-Clause
// The VogDecoder object: the caller's allocator and settings, and one part
// per concern of a run, each owning its state.
#ifndef DECODER_API_DECODER_H_
#define DECODER_API_DECODER_H_

#include <stdint.h>

#include <vog/decode.h>
#include <vog/memory_manager.h>

#include "decoder_api/box_contents.h"
#include "decoder_api/box_walk.h"
#include "decoder_api/codestream_driver.h"
#include "decoder_api/codestream_window.h"
#include "decoder_api/decoder_settings.h"
#include "decoder_api/frame_index.h"
#include "decoder_api/image_output.h"
#include "decoder_api/input_span.h"
#include "decoder_api/jpeg_output.h"
#include "decoder_api/jpeg_reconstruction.h"
#include "decoder_api/metadata_collector.h"

namespace vog {

enum DecoderStage : uint32_t {
  // Nothing processed since creation, reset or rewind: configuration allowed.
  STAGE_FRESH = 0,
  STAGE_RUNNING = 1,
  // Everything the subscribed events need has been decoded.
  STAGE_CODESTREAM_DONE = 2,
  // A call failed; every call fails until a rewind or reset.
  STAGE_FAILED = 3,
};

// Events whose bits may be subscribed; bits 0 to 5 are statuses.
constexpr uint32_t kLowestEventBit = 0x40;

}  // namespace vog

// The parts and who changes them:
// - settings: the exported setters; they survive a rewind, and
//   VogDecoderReset puts them back to their defaults;
// - input: the caller's span, consumed by the walk, the window and nobody
//   else;
// - walk: the container state machine, which feeds the window the bounds of
//   each codestream box;
// - window: the codestream bytes, which the driver reads;
// - driver: the codestream's headers and metadata, and the frames;
// - output: the caller's buffers and callbacks for the current frame, which
//   the driver hands to the frame's pipeline;
// - frame_index: what is known of the frames' references, kept across
//   rewinds;
// - box_output and metadata_boxes: the consumers of box contents;
// - jpeg and jpeg_output: the "jbrd" box and the rebuilt JPEG file.
// The exported ProcessInput coordinates them (process_input.cc). Every part
// holds its defaults as member initialisers, and nowhere else: creation
// builds default parts, a rewind replaces each part of the run with a
// default one and keeps the settings, and a reset also replaces the
// settings.
struct VogDecoderStruct {
  explicit VogDecoderStruct(const VogMemoryManager& manager)
      : memory_manager(manager),
        window(&memory_manager, &input),
        metadata_boxes(&memory_manager),
        jpeg(&memory_manager) {}
  VogDecoderStruct(const VogDecoderStruct&) = delete;
  VogDecoderStruct& operator=(const VogDecoderStruct&) = delete;

  // The caller's record as validated at creation: the object itself, its
  // records and its byte arrays come from it.
  VogMemoryManager memory_manager;
  vog::DecoderSettings settings;
  // Kept across rewinds, so that skipping after a rewind knows the frames;
  // emptied by a reset.
  vog::FrameIndex frame_index;

  // State of the run.
  vog::DecoderStage stage = vog::STAGE_FRESH;
  vog::WantedEvents events;
  vog::InputSpan input;
  vog::BoxWalk walk;
  vog::CodestreamWindow window;
  vog::CodestreamDriver driver;
  // The caller's outputs for the current frame.
  vog::ImageOutputRequest output;
  vog::BoxOutput box_output;
  vog::MetadataCollector metadata_boxes;
  // JPEG reconstruction: the "jbrd" box and its decoded model, and the
  // caller's JPEG span. Kept across rewinds (the box is read again).
  vog::JpegReconstructionState jpeg;
  // The frame whose JPEG file is being written.
  vog::JpegOutput jpeg_output;
};

namespace vog {

// Start again from the first input byte, keeping the settings. Fresh header
// defaults can fail to allocate: the decoder is then left failed until a
// later rewind or reset succeeds.
void RewindDecoder(VogDecoder* dec);

}  // namespace vog

#endif  // DECODER_API_DECODER_H_
