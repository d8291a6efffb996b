// SPDX-License-Identifier: BSD-3-Clause
// The codestream side of VogDecoderProcessInput: it reads the codestream
// through the window, decodes its frames and hands pixels to the caller's
// outputs.
#ifndef DECODER_API_CODESTREAM_DRIVER_H_
#define DECODER_API_CODESTREAM_DRIVER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include <vog/cms_interface.h>
#include <vog/decode.h>
#include <vog/memory_manager.h>

#include "core/frame_header.h"
#include "decode/icc_stream_reader.h"
#include "core/image_headers.h"
#include "core/image_pack.h"
#include "core/status.h"
#include "decoder_api/codestream_window.h"
#include "decoder_api/decoder_settings.h"
#include "decoder_api/frame_header_probe.h"
#include "decoder_api/frame_index.h"
#include "decoder_api/image_output.h"
#include "decoder_api/jpeg_output.h"
#include "decoder_api/jpeg_reconstruction.h"
#include "decoder_api/resumable_header_read.h"
#include "decoder_api/step_result.h"
#include "frame_decode/decoder_pass_state.h"
#include "frame_decode/frame_decoder.h"

namespace vog {

enum FrameStage : uint32_t {
  // Between frames.
  FRAME_NONE = 0,
  // The frame header and TOC are read.
  FRAME_HEADER_READ = 1,
  // The output checks are done and sections are being decoded.
  FRAME_SECTIONS = 2,
};

// Events that need frames.
inline constexpr uint32_t kFrameEvents = VOG_EVENT_PREVIEW_READY | VOG_EVENT_FRAME_START |
                                         VOG_EVENT_IMAGE_READY;

// A window operation that ran out of input (it has asked for more) becomes
// kNeedInput; any other failure passes up.
ValueOrStatus<StepResult> NeedInputOr(Status status);

// The whole bytes that hold `bits` bits (saturated): how long a reader that
// needs those bits from the start of the view waits.
inline uint64_t BytesForBits(uint64_t bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

// What the driver borrows from the rest of the decoder for one call.
struct DriverContext {
  const VogMemoryManager* manager = nullptr;
  const DecoderSettings* settings = nullptr;
  ImageOutputRequest* output = nullptr;
  FrameIndex* frame_index = nullptr;
  // The "jbrd" model and span, and where a rebuilt frame waits for its
  // JPEG file to be written.
  JpegReconstructionState* jpeg = nullptr;
  JpegOutput* jpeg_output = nullptr;
};

// The objects that decode frames. The frame decoder borrows the pass
// state, so it goes first, however the set is replaced or destroyed.
struct FrameObjects {
  FrameObjects() = default;
  FrameObjects(const FrameObjects&) = delete;
  FrameObjects& operator=(const FrameObjects&) = delete;
  FrameObjects& operator=(FrameObjects&& other) noexcept {
    frame_decoder.reset();
    image_pack.reset();
    pass_state = std::move(other.pass_state);
    frame_decoder = std::move(other.frame_decoder);
    image_pack = std::move(other.image_pack);
    return *this;
  }
  ~FrameObjects() {
    frame_decoder.reset();
    image_pack.reset();
  }

  std::unique_ptr<DecoderPassState> pass_state;
  std::unique_ptr<FrameDecoder> frame_decoder;
  // Where a frame without caller output (a reference, a hidden frame) is
  // rendered.
  std::unique_ptr<ImagePack> image_pack;
};

// Owns what is known of the codestream: how far its headers have been read,
// the image-wide metadata, the colour state and the frame being decoded.
// Every default is a member initialiser, so a rewind starts from a
// default-constructed driver.
//
// The steps run in codestream order, each until it is done: the signature,
// the image information, the transform data, the ICC profile, the output
// colour, then frame after frame.
// Work the frame loop did, summed over the run, for tests that compare
// input split into pieces with input given at once.
struct DriverWork {
  // Attempts at frame headers and TOCs, and the bits they read.
  uint64_t frame_header_attempts = 0;
  uint64_t frame_header_bits_read = 0;
  // Calls of FrameDecoder::ProcessSections and the sections given to them.
  uint64_t section_calls = 0;
  uint64_t sections_given = 0;
  // TOC entries looked at to find the sections whose bytes are in.
  uint64_t toc_entries_walked = 0;
  // Calls that ran the ICC reader, and the symbols it read in all of them.
  uint64_t icc_calls = 0;
  uint64_t icc_symbols_read = 0;
};

class CodestreamDriver {
 public:
  // Reads the codestream from `window` as far as the `events` still wanted
  // need. Returns an event, kWantsPreviewBuffer or kWantsImageBuffer,
  // kNeedInput once the window has asked for more input, kCodestreamDone
  // when nothing more is needed, or a failure.
  ValueOrStatus<StepResult> Run(CodestreamWindow* window, WantedEvents* events,
                                const DriverContext& context);

  // The caller's colour-management module, dropped by a rewind.
  void SetCms(const VogCmsInterface& cms);
  // A desired intensity target (0: the image's own) given once the output
  // colour is chosen: frames whose rendering starts from now on use it.
  void SetDesiredIntensityTarget(float target);

  // VogDecoderSkipCurrentFrame: passes over the rest of a frame whose
  // sections are being decoded.
  Status SkipCurrentFrame(CodestreamWindow* window, ImageOutputRequest* output);
  // VogDecoderFlushImage: renders what is decoded of the current frame.
  Status FlushImage(const ImageOutputRequest& output);
  // VogDecoderSkipFrames.
  void SkipFrames(uint64_t count, FrameIndex* frame_index);

  // Applies a caller's output colour request (all checks but the window's
  // done by the caller).
  Status RequestOutputColour(const ColourEncoding& encoding);

  // The size of the pixels delivered for the preview (`preview`) or the
  // current frame: the image's, or with coalescing off the frame's own at
  // full resolution; exchanged for orientations 5 to 8 unless the
  // orientation is kept.
  void OutputSize(bool preview, const DecoderSettings& settings, uint64_t* xsize,
                  uint64_t* ysize) const;

  bool cms_set() const { return cms_set_; }
  bool image_info_read() const { return image_info_read_; }
  bool all_headers_read() const { return all_headers_read_; }
  bool output_colour_fixed() const { return output_colour_fixed_; }
  // As read from the codestream; meaningful once image_info_read().
  const CodestreamMetadata& metadata() const { return metadata_; }
  // The metadata that describes the output.
  const ImageMetadata& output_metadata() const { return output_metadata_; }
  // The output colour decisions; null before the colour information.
  const OutputColourInfo* output_colour() const {
    return frames_.pass_state == nullptr ? nullptr : &frames_.pass_state->output_colour;
  }
  // Of the last progression event.
  uint64_t downsampling_ratio() const { return downsampling_ratio_; }
  const ResumableHeaderRead& image_info_progress() const { return image_info_progress_; }
  const DriverWork& work() const { return work_; }

  FrameStage frame_stage() const { return frame_stage_; }
  // A frame header has been read in this run.
  bool have_frame_header() const { return have_frame_header_; }
  const FrameHeader& frame_header() const { return frame_header_; }
  bool current_frame_is_preview() const { return is_preview_; }
  uint64_t internal_frames() const { return internal_frames_; }
  uint64_t external_frames() const { return external_frames_; }

 private:
  ValueOrStatus<StepResult> ReadSignature(CodestreamWindow* window);
  ValueOrStatus<StepResult> ReadImageInformation(CodestreamWindow* window);
  ValueOrStatus<StepResult> ReadTransformData(CodestreamWindow* window);
  ValueOrStatus<StepResult> ReadIccProfile(CodestreamWindow* window,
                                           const DriverContext& context);
  Status ChooseOutputColour(const DriverContext& context);
  ValueOrStatus<StepResult> RunFrames(CodestreamWindow* window, WantedEvents* events,
                                      const DriverContext& context);
  // A new frame: its frame decoder, its header and TOC (read again from
  // their start until they fit the input), its output prepared when its
  // pixels are wanted, then the frame counts, the passing over of frames
  // nobody needs and the frame-start event.
  ValueOrStatus<StepResult> StartFrame(CodestreamWindow* window, WantedEvents* events,
                                       const DriverContext& context);
  void NoteFrameHeaderAttempt(uint64_t bits, uint64_t view_bits);
  void WaitForFrameHeader(const BitReader& reader, uint64_t view_bits);
  ValueOrStatus<StepResult> StartSections(CodestreamWindow* window, const WantedEvents& events,
                                          const DriverContext& context);
  ValueOrStatus<StepResult> ProcessSections(CodestreamWindow* window, WantedEvents* events,
                                            const DriverContext& context);
  uint64_t ViewBytesToNextSection(const std::vector<TocEntry>& toc) const;
  bool OnlyEmptySectionsWait(const std::vector<TocEntry>& toc) const;
  ValueOrStatus<StepResult> FinishFrame(WantedEvents* events, const DriverContext& context);
  // Passes over the rest of the current frame; the loop goes on when
  // `events` want frames, else the codestream is done.
  ValueOrStatus<StepResult> PassOverFrame(CodestreamWindow* window, const WantedEvents& events);
  Status SetupImageOutput(const DriverContext& context);
  // The current frame rebuilds a JPEG file into the caller's JPEG span.
  bool RebuildsJpeg(const DriverContext& context) const;
  void ChooseProgressivePausePasses(uint32_t detail);

  bool codestream_signature_read_ = false;
  // The size header and the image metadata are read.
  bool image_info_read_ = false;
  bool transform_data_read_ = false;
  bool all_headers_read_ = false;
  // The caller can no longer change the output colour.
  bool output_colour_fixed_ = false;
  CodestreamMetadata metadata_;
  ImageMetadata output_metadata_;
  // Attempts at the size header and image metadata while they do not fit.
  ResumableHeaderRead image_info_progress_;
  ResumableHeaderRead transform_data_progress_;
  std::unique_ptr<IccStreamReader> icc_reader_;
  bool cms_set_ = false;
  VogCmsInterface cms_ = {};
  uint64_t downsampling_ratio_ = 8;

  FrameObjects frames_;
  FrameStage frame_stage_ = FRAME_NONE;
  bool have_frame_header_ = false;
  // A copy of the frame decoder's, bound to metadata_.
  FrameHeader frame_header_;
  // Codestream bytes the last frame-header attempt ran out of (0: none).
  // Bits the view must hold before the frame header is tried again.
  uint64_t frame_header_needed_bits_ = 0;
  // The next frame's header and TOC while they come in.
  FrameHeaderProbe frame_probe_;
  DriverWork work_;
  bool is_preview_ = false;
  bool preview_done_ = false;
  // The frame's bytes not yet consumed, from the first section on.
  uint64_t remaining_frame_bytes_ = 0;
  // First TOC entry (in stream order) not yet consumed.
  size_t next_section_ = 0;
  std::vector<uint8_t> section_done_;
  // Byte offset of each TOC entry's section from the frame's first one.
  std::vector<uint64_t> section_offsets_;
  // Sections wholly in the input but not done: TOC indices.
  std::vector<size_t> waiting_sections_;
  // TOC entries in byte order whose section's bytes have come.
  size_t scanned_sections_ = 0;
  // The frame's section bytes consumed: the offset of section next_section_.
  uint64_t frame_bytes_consumed_ = 0;
  // The last round decoded something, so the waiting sections are offered
  // again.
  bool offer_waiting_ = false;
  // The caller's outputs (or none) went to the pass state for this frame.
  bool output_handed_over_ = false;
  uint32_t frame_progressive_detail_ = 0;
  bool progression_given_ = false;
  bool frame_displayed_ = false;
  bool last_frame_seen_ = false;
  uint64_t frames_to_skip_ = 0;
  bool skipping_frame_ = false;
  uint64_t internal_frames_ = 0;
  uint64_t external_frames_ = 0;
};

}  // namespace vog

#endif  // DECODER_API_CODESTREAM_DRIVER_H_
