// SPDX-License-Identifier: BSD-3-Clause
// The codestream driver's frame loop: frame headers, counting and skipping,
// the hand-over of the caller's outputs, sections in the order they arrive,
// progression and the end of each frame.
#include <vog/decode.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "core/bit_reader.h"
#include "core/frame_grid.h"
#include "decoder_api/codestream_driver.h"

namespace vog {

namespace {

// Rows padded to 32 pixels must be countable in 64 bits.
bool PaddedAreaFits(uint64_t xsize, uint64_t ysize) {
  const uint64_t padded = (xsize + 31) & ~uint64_t{31};
  return padded >= xsize && (ysize == 0 || padded <= UINT64_MAX / ysize);
}

}  // namespace

ValueOrStatus<StepResult> CodestreamDriver::PassOverFrame(CodestreamWindow* window,
                                                          const WantedEvents& events) {
  frame_stage_ = FRAME_NONE;
  const uint64_t bytes = remaining_frame_bytes_;
  remaining_frame_bytes_ = 0;
  frames_.frame_decoder.reset();
  frames_.image_pack.reset();
  VOG_RETURN_IF_ERROR(window->Advance(bytes));
  return events.Wants(kFrameEvents) ? StepResult::kContinue : StepResult::kCodestreamDone;
}

void CodestreamDriver::ChooseProgressivePausePasses(uint32_t detail) {
  const FrameHeader& header = frame_header_;
  const FrameGrid& grid = frames_.frame_decoder->frame_grid();
  const uint32_t num_passes = header.passes.num_passes;
  // Only VarDCT frames of several groups or passes, without extra channels,
  // have anything to show before they are complete.
  if (header.frame_type == FrameType::kSkipProgressive ||
      (grid.num_groups == 1 && num_passes == 1) ||
      metadata_.image_metadata.num_extra_channels > 0 || header.IsModular()) {
    detail = kProgressiveFrames;
  }
  std::vector<int32_t> pauses;
  if (detail >= kProgressivePasses) {
    for (uint32_t p = 1; p < num_passes; ++p) pauses.push_back(static_cast<int32_t>(p));
  } else if (detail == kProgressiveLastPasses) {
    for (uint32_t i = 0; i < header.passes.num_downsample; ++i) {
      pauses.push_back(static_cast<int32_t>(header.passes.last_pass[i]) + 1);
    }
    std::sort(pauses.begin(), pauses.end());
  }
  frame_progressive_detail_ = detail;
  frames_.frame_decoder->SetProgressiveDetail(detail, std::move(pauses));
}

bool CodestreamDriver::RebuildsJpeg(const DriverContext& context) const {
  return !is_preview_ && context.jpeg != nullptr && context.jpeg->jpeg_span != nullptr &&
         context.jpeg_output != nullptr && frames_.image_pack != nullptr &&
         frames_.image_pack->jpeg_data != nullptr;
}

void CodestreamDriver::NoteFrameHeaderAttempt(uint64_t bits, uint64_t view_bits) {
  work_.frame_header_attempts++;
  work_.frame_header_bits_read += std::min(bits, view_bits);
}

// After an attempt over `view_bits` bits that ran out: the next needs at
// least one bit more, or what the reader noted the header needs (the end of
// a name, the TOC's sizes at their shortest).
void CodestreamDriver::WaitForFrameHeader(const BitReader& reader, uint64_t view_bits) {
  frame_header_needed_bits_ = std::max(view_bits + 1, reader.BitsNeeded());
}

ValueOrStatus<StepResult> CodestreamDriver::StartFrame(CodestreamWindow* window,
                                                       WantedEvents* events,
                                                       const DriverContext& context) {
  const DecoderSettings& settings = *context.settings;
  if (context.jpeg_output != nullptr && context.jpeg_output->active()) {
    return VOG_FAILURE("a frame after the frame of a JPEG file");
  }
  // The frame header and the TOC, read again from their start while they
  // do not fit: an attempt is made only once the view holds the bits that
  // the last attempt showed the two need at least (a name, the TOC sizes).
  CodestreamView view;
  const Status got = window->GetView(&view);
  if (!got.ok()) return NeedInputOr(got);
  const uint64_t view_bits = uint64_t{view.size} * 8;
  if (view_bits < frame_header_needed_bits_) {
    return NeedInputOr(window->RequestAtLeast(BytesForBits(frame_header_needed_bits_)));
  }
  // Whether the header and TOC fit is asked first of the driver's own
  // probe, so that an attempt that runs out builds no frame decoder.
  {
    work_.frame_header_attempts++;
    VOG_ASSIGN_OR_RETURN(const bool fits,
                         frame_probe_.Fits(view, window->bits_ahead(), &metadata_, is_preview_,
                                           context.manager, &work_.frame_header_bits_read));
    if (!fits) {
      frame_header_needed_bits_ = frame_probe_.needed_bits();
      return NeedInputOr(window->RequestAtLeast(BytesForBits(frame_header_needed_bits_)));
    }
  }
  if (frames_.image_pack == nullptr) {
    frames_.image_pack.reset(new (std::nothrow) ImagePack(context.manager, &output_metadata_));
    if (frames_.image_pack == nullptr) return VOG_FAILURE("image pack allocation");
  }
  if (context.jpeg != nullptr) {
    VOG_RETURN_IF_ERROR(AttachJpegData(context.jpeg, output_metadata_.colour_encoding.icc,
                                       frames_.image_pack.get()));
  }
  frames_.frame_decoder.reset(new (std::nothrow) FrameDecoder());
  if (frames_.frame_decoder == nullptr) return VOG_FAILURE("frame decoder allocation");
  FrameDecoder* decoder = frames_.frame_decoder.get();
  VOG_RETURN_IF_ERROR(decoder->Init(frames_.pass_state.get(), &metadata_, settings.runner.get(),
                                    /*full_frame_pipeline=*/false));

  BitReader reader(view.data, view.size);
  reader.SkipBits(window->bits_ahead());
  const Status status = decoder->InitFrame(&reader, frames_.image_pack.get(), is_preview_);
  const uint64_t bits = reader.TotalBitsConsumed();
  const bool past_end = bits > view_bits;
  NoteFrameHeaderAttempt(bits, view_bits);
  reader.SetCheckedPosition(bits);
  VOG_RETURN_IF_ERROR(reader.Close());
  if (past_end || status.IsInputExhausted()) {
    WaitForFrameHeader(reader, view_bits);
    return NeedInputOr(window->RequestAtLeast(BytesForBits(frame_header_needed_bits_)));
  }
  VOG_RETURN_IF_ERROR(status);
  frame_header_needed_bits_ = 0;
  frame_probe_ = FrameHeaderProbe();
  frame_header_ = decoder->frame_header();
  have_frame_header_ = true;
  const FrameGrid& grid = decoder->frame_grid();
  if (!PaddedAreaFits(grid.xsize_upsampled, grid.ysize_upsampled)) {
    return VOG_FAILURE("frame of %llu x %llu pixels",
                       static_cast<unsigned long long>(grid.xsize_upsampled),
                       static_cast<unsigned long long>(grid.ysize_upsampled));
  }
  VOG_RETURN_IF_ERROR(window->AdvanceBits(bits));

  const bool pixels_wanted = is_preview_ ? events->Wants(VOG_EVENT_PREVIEW_READY)
                                         : events->Wants(VOG_EVENT_IMAGE_READY);
  if (pixels_wanted) VOG_RETURN_IF_ERROR(decoder->InitFrameOutput());
  remaining_frame_bytes_ = decoder->SectionSizesSum();
  frame_stage_ = FRAME_HEADER_READ;

  if (is_preview_) {
    if (events->Wants(VOG_EVENT_PREVIEW_READY)) return StepResult::kContinue;
    // Nobody wants the preview: read past it. Previews are not counted.
    preview_done_ = true;
    is_preview_ = false;
    return PassOverFrame(window, *events);
  }

  const uint32_t slots = FrameDecoder::ReferenceSlotsWritten(frame_header_);
  last_frame_seen_ = frame_header_.is_last;
  frame_displayed_ = frame_header_.is_last || frame_header_.animation_frame.duration != 0 ||
                     (!settings.coalescing && frame_header_.frame_type == FrameType::kRegular);
  const uint64_t external_before = external_frames_;
  const uint64_t internal = internal_frames_;
  ++internal_frames_;
  if (frame_displayed_) {
    ++external_frames_;
    skipping_frame_ = frames_to_skip_ > 0;
    if (skipping_frame_) --frames_to_skip_;
  } else {
    skipping_frame_ = frames_to_skip_ > 0;
  }
  VOG_RETURN_IF_ERROR(context.frame_index->NoteFrame(static_cast<size_t>(internal),
                                                     static_cast<size_t>(external_before), slots));
  if (skipping_frame_) {
    const bool referenceable =
        frame_header_.frame_type == FrameType::kLfFrame ||
        (!frame_header_.is_last &&
         (frame_header_.animation_frame.duration == 0 || frame_header_.save_as_reference != 0));
    if (!referenceable || !context.frame_index->Required(static_cast<size_t>(internal))) {
      return PassOverFrame(window, *events);
    }
  }
  if (events->Wants(VOG_EVENT_FRAME_START) && frame_displayed_ && !skipping_frame_) {
    return StepResult::kFrameStart;
  }
  return StepResult::kContinue;
}

ValueOrStatus<StepResult> CodestreamDriver::StartSections(CodestreamWindow* window,
                                                          const WantedEvents& events,
                                                          const DriverContext& context) {
  FrameDecoder* decoder = frames_.frame_decoder.get();
  decoder->SetRenderSpotColours(context.settings->render_spot_colours);
  decoder->SetCoalescing(context.settings->coalescing);
  if (is_preview_ || !events.Wants(VOG_EVENT_FRAME_PROGRESS)) {
    frame_progressive_detail_ = kProgressiveFrames;
    decoder->SetProgressiveDetail(kProgressiveFrames, {});
  } else {
    ChooseProgressivePausePasses(static_cast<uint32_t>(context.settings->progressive_detail));
  }
  progression_given_ = false;
  next_section_ = 0;
  const std::vector<TocEntry>& toc = decoder->Toc();
  section_done_.assign(toc.size(), 0);
  section_offsets_.resize(toc.size());
  waiting_sections_.clear();
  uint64_t offset = 0;
  for (size_t i = 0; i < toc.size(); ++i) {
    section_offsets_[i] = offset;
    offset += toc[i].size;  // InitFrame checked that the sum fits
    // An empty section is in as soon as the frame starts, wherever the TOC
    // puts it (the empty AC global section of a modular frame written last,
    // for one): it is offered from the first round on.
    if (toc[i].size == 0) waiting_sections_.push_back(i);
  }
  scanned_sections_ = 0;
  frame_bytes_consumed_ = 0;
  offer_waiting_ = true;
  output_handed_over_ = false;
  if (is_preview_ || events.Wants(VOG_EVENT_IMAGE_READY)) {
    frame_stage_ = FRAME_SECTIONS;
    return StepResult::kContinue;
  }
  // The frame's pixels are not needed.
  if (frame_header_.is_last) {
    frame_stage_ = FRAME_NONE;
    return StepResult::kCodestreamDone;
  }
  return PassOverFrame(window, events);
}

// Until the next TOC entry in byte order has all its bytes in, a round has
// nothing new to offer: the view bytes it ends at (0 when every entry is in).
uint64_t CodestreamDriver::ViewBytesToNextSection(const std::vector<TocEntry>& toc) const {
  const size_t i = scanned_sections_;
  if (i >= toc.size() || i >= section_offsets_.size()) return 0;
  const uint64_t end = section_offsets_[i] + toc[i].size;
  return end > frame_bytes_consumed_ ? end - frame_bytes_consumed_ : 0;
}

// Whether the sections to offer again after a round that decoded something
// are all empty, so that the next round needs no view.
bool CodestreamDriver::OnlyEmptySectionsWait(const std::vector<TocEntry>& toc) const {
  if (!offer_waiting_ || waiting_sections_.empty()) return false;
  return std::all_of(waiting_sections_.begin(), waiting_sections_.end(),
                     [&toc](size_t i) { return i < toc.size() && toc[i].size == 0; });
}

// Sections are offered once their bytes are all in: each round looks only at
// the TOC entries that the new input completed, and gives the frame decoder
// those with, after a round that decoded something, the sections that
// waited for others. A round with nothing new returns at once, so input in
// small pieces costs no more than the sections it completes.
ValueOrStatus<StepResult> CodestreamDriver::ProcessSections(CodestreamWindow* window,
                                                            WantedEvents* events,
                                                            const DriverContext& context) {
  FrameDecoder* decoder = frames_.frame_decoder.get();
  const std::vector<TocEntry>& toc = decoder->Toc();
  const uint64_t stop = decoder->NextProgressiveStop();
  if (window->bits_ahead() != 0) return VOG_FAILURE("sections off a byte boundary");
  if (section_offsets_.size() != toc.size() || section_done_.size() != toc.size()) {
    return VOG_FAILURE("section bookkeeping for %zu of %zu sections", section_offsets_.size(),
                       toc.size());
  }
  for (;;) {
    CodestreamView view;
    const Status got = window->GetView(&view);
    // Sections that waited for others may need no byte more: with the
    // frame's last byte consumed, the empty AC groups behind a section they
    // wait for go on an empty view.
    if (!got.ok() && !(got.IsInputExhausted() && OnlyEmptySectionsWait(toc))) {
      return NeedInputOr(got);
    }
    // The view starts at section next_section_, frame_bytes_consumed_ bytes
    // into the frame's sections.
    const uint64_t in_end = frame_bytes_consumed_ + view.size;
    const size_t waited = waiting_sections_.size();
    while (scanned_sections_ < toc.size()) {
      const size_t i = scanned_sections_;
      if (toc[i].size > in_end - std::min(in_end, section_offsets_[i])) break;
      if (toc[i].size != 0 && !section_done_[i]) waiting_sections_.push_back(i);
      ++scanned_sections_;
      ++work_.toc_entries_walked;
    }
    const size_t first_offered = offer_waiting_ ? 0 : waited;
    if (first_offered == waiting_sections_.size()) {
      return NeedInputOr(window->RequestAtLeast(ViewBytesToNextSection(toc)));
    }

    // A reader over exactly the bytes of each section offered.
    std::deque<BitReader> readers;
    std::vector<SectionInfo> sections;
    for (size_t k = first_offered; k < waiting_sections_.size(); ++k) {
      const size_t i = waiting_sections_[k];
      const uint8_t* bytes = view.data;
      if (toc[i].size != 0) {
        if (section_offsets_[i] < frame_bytes_consumed_) {
          return VOG_FAILURE("section %zu behind the frame position", i);
        }
        bytes += section_offsets_[i] - frame_bytes_consumed_;
      }
      readers.emplace_back(bytes, static_cast<size_t>(toc[i].size));
      sections.push_back(SectionInfo{&readers.back(), toc[i].id, i});
    }
    work_.section_calls++;
    work_.sections_given += sections.size();
    size_t newly_done = 0;
    VOG_RETURN_IF_ERROR(OfferSections(decoder, &readers, sections, &section_done_, &newly_done));
    size_t kept = 0;
    for (size_t i : waiting_sections_) {
      if (!section_done_[i]) waiting_sections_[kept++] = i;
    }
    waiting_sections_.resize(kept);
    // Sections that waited for others done in this round may go now.
    offer_waiting_ = newly_done != 0;

    // Consume the sections done from the start on.
    uint64_t consumed = 0;
    while (next_section_ < toc.size() && section_done_[next_section_]) {
      consumed += toc[next_section_].size;
      ++next_section_;
    }
    if (consumed > remaining_frame_bytes_) return VOG_FAILURE("frame bytes out of step");
    remaining_frame_bytes_ -= consumed;
    frame_bytes_consumed_ += consumed;
    VOG_RETURN_IF_ERROR(window->Advance(consumed));

    if (!decoder->HasDecodedAll() && frame_progressive_detail_ >= kProgressiveDc &&
        !progression_given_ && decoder->HasDecodedDc()) {
      progression_given_ = true;
      downsampling_ratio_ = 8;
      return StepResult::kFrameProgress;
    }
    if (decoder->HasDecodedAll()) return FinishFrame(events, context);
    const uint64_t passes = decoder->NumCompletePasses();
    if (frame_progressive_detail_ >= kProgressiveLastPasses && passes >= stop) {
      const Passes& header_passes = frame_header_.passes;
      if (passes >= header_passes.num_passes) {
        downsampling_ratio_ = 1;
      } else {
        downsampling_ratio_ = 8;
        for (uint32_t i = 0; i < header_passes.num_downsample; ++i) {
          if (header_passes.last_pass[i] < passes) {
            downsampling_ratio_ = std::min<uint64_t>(downsampling_ratio_,
                                                     header_passes.downsample[i]);
          }
        }
      }
      return StepResult::kFrameProgress;
    }
    if (newly_done == 0) return NeedInputOr(window->RequestAtLeast(ViewBytesToNextSection(toc)));
  }
}

ValueOrStatus<StepResult> CodestreamDriver::FinishFrame(WantedEvents* events,
                                                        const DriverContext& context) {
  FrameDecoder* decoder = frames_.frame_decoder.get();
  if (!is_preview_) {
    std::vector<FrameReferenceEntry>& references = context.frame_index->references;
    if (internal_frames_ == 0 || references.size() < internal_frames_) {
      return VOG_FAILURE("no reference entry for frame %llu",
                         static_cast<unsigned long long>(internal_frames_));
    }
    references[internal_frames_ - 1].references_read = decoder->ReferenceSlotsRead();
  }
  VOG_RETURN_IF_ERROR(decoder->FinalizeFrame());
  const bool jpeg = RebuildsJpeg(context);
  if (jpeg) {
    // The image pack goes to the JPEG output stage, which writes the file.
    context.jpeg_output->pack = std::move(frames_.image_pack);
    context.jpeg_output->stage = JPEG_OUTPUT_FILL_METADATA;
  }
  if (is_preview_ || (frame_displayed_ && !skipping_frame_)) context.output->UnsetOutputs();
  frames_.frame_decoder.reset();
  frames_.image_pack.reset();
  frame_stage_ = FRAME_NONE;
  if (is_preview_) {
    preview_done_ = true;
    is_preview_ = false;
    events->bits &= ~static_cast<uint32_t>(VOG_EVENT_PREVIEW_READY);
    return StepResult::kPreviewReady;
  }
  if (!jpeg && frame_displayed_ && !skipping_frame_ && events->Wants(VOG_EVENT_IMAGE_READY)) {
    return StepResult::kImageReady;
  }
  return events->Wants(kFrameEvents) ? StepResult::kContinue : StepResult::kCodestreamDone;
}

ValueOrStatus<StepResult> CodestreamDriver::RunFrames(CodestreamWindow* window,
                                                      WantedEvents* events,
                                                      const DriverContext& context) {
  for (;;) {
    StepResult step = StepResult::kContinue;
    switch (frame_stage_) {
      case FRAME_NONE: {
        if (last_frame_seen_) return StepResult::kCodestreamDone;
        VOG_ASSIGN_OR_RETURN(step, StartFrame(window, events, context));
        break;
      }
      case FRAME_HEADER_READ: {
        VOG_ASSIGN_OR_RETURN(step, StartSections(window, *events, context));
        break;
      }
      case FRAME_SECTIONS: {
        if (!output_handed_over_) {
          // Outputs go to the pass state before the first section, so that
          // the frame's pipeline writes into them.
          // Frames decoded only as references (hidden or skipped ones)
          // render into the image pack and leave the caller's output for
          // the frame it was set for.
          const bool shown = is_preview_ || (frame_displayed_ && !skipping_frame_);
          if (shown && context.output->image_output_set) {
            VOG_RETURN_IF_ERROR(SetupImageOutput(context));
          } else if (is_preview_) {
            return StepResult::kWantsPreviewBuffer;
          } else if (RebuildsJpeg(context)) {
            // The frame's output is its JPEG file.
          } else if (shown) {
            return StepResult::kWantsImageBuffer;
          }
          output_handed_over_ = true;
        }
        VOG_ASSIGN_OR_RETURN(step, ProcessSections(window, events, context));
        break;
      }
    }
    if (step != StepResult::kContinue) return step;
  }
}

Status CodestreamDriver::SkipCurrentFrame(CodestreamWindow* window, ImageOutputRequest* output) {
  if (frame_stage_ != FRAME_SECTIONS) return VOG_FAILURE("no frame's sections to skip");
  if (is_preview_ || (frame_displayed_ && !skipping_frame_)) output->UnsetOutputs();
  WantedEvents all;
  all.bits = kFrameEvents;
  VOG_ASSIGN_OR_RETURN(StepResult ignored, PassOverFrame(window, all));
  (void)ignored;
  if (is_preview_) {
    preview_done_ = true;
    is_preview_ = false;
  }
  return STATUS_OK;
}

Status CodestreamDriver::FlushImage(const ImageOutputRequest& output) {
  if (!output.image_output_set || frame_stage_ != FRAME_SECTIONS || !output_handed_over_ ||
      frames_.frame_decoder == nullptr || !frames_.frame_decoder->HasDecodedDc()) {
    return VOG_FAILURE("nothing to flush");
  }
  return frames_.frame_decoder->Flush();
}

void CodestreamDriver::SkipFrames(uint64_t count, FrameIndex* frame_index) {
  frames_to_skip_ = count > UINT64_MAX - frames_to_skip_ ? UINT64_MAX : frames_to_skip_ + count;
  frame_index->MarkFramesRequired(external_frames_ + frames_to_skip_ < external_frames_
                                      ? UINT64_MAX
                                      : external_frames_ + frames_to_skip_);
}

}  // namespace vog
