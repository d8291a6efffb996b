// The codestream driver: codestream signature and image headers, and the
// image-information event.
#include "decoder_api/codestream_driver.h"

#include <new>
#include <utility>

#include "core/bit_reader.h"
#include "core/fields.h"
#include "core/image_headers.h"
#include "decoder_api/box_reader.h"

namespace vog {

namespace {

// Events that need more of the codestream than its image information.
constexpr uint32_t kEventsPastImageInfo = VOG_EVENT_COLOUR_INFO | VOG_EVENT_PREVIEW_READY |
                                          VOG_EVENT_FRAME_START | VOG_EVENT_IMAGE_READY;

int ReadCodestreamSignature(VogDecoder* dec) {
  CodestreamView view;
  const int got = GetCodestreamInput(dec, &view);
  if (got != kStepContinue) return got;
  if (view.size < 2) return RequestMoreCodestream(dec);
  if (view.data[0] != 0xFF || view.data[1] != 0x0A) return VOG_DECODER_FAILED;
  dec->codestream_signature_read = true;
  if (!AdvanceInput(dec, 2).ok()) return VOG_DECODER_FAILED;
  return kStepContinue;
}

// Size header and image metadata, read only once the view holds both: a
// probe reader decides first, so a read never stops halfway.
int ReadImageInformation(VogDecoder* dec) {
  CodestreamView view;
  const int got = GetCodestreamInput(dec, &view);
  if (got != kStepContinue) return got;
  {
    BitReader probe(view.data, view.size);
    probe.SkipBits(dec->bits_ahead);
    SizeHeader size;
    ImageMetadata metadata;
    const bool complete = CanReadBundle(&probe, &size) && CanReadBundle(&probe, &metadata);
    probe.Close().IgnoreError();
    if (!complete) return RequestMoreCodestream(dec);
  }
  BitReader reader(view.data, view.size);
  reader.SkipBits(dec->bits_ahead);
  SizeHeader size;
  ImageMetadata metadata;
  Status status = ReadBundle(&reader, &size);
  if (status.ok()) status = ReadBundle(&reader, &metadata);
  const uint64_t bits = reader.TotalBitsConsumed();
  const Status closed = reader.Close();
  if (status.IsInputExhausted()) return RequestMoreCodestream(dec);
  if (!status.ok() || !closed.ok()) return VOG_DECODER_FAILED;
  // Rows of the image padded to 32 pixels must be countable in 64 bits.
  const uint64_t padded_xsize = (uint64_t{size.XSize()} + 31) & ~uint64_t{31};
  if (size.YSize() != 0 && padded_xsize > UINT64_MAX / size.YSize()) return VOG_DECODER_FAILED;
  if (!AdvanceInput(dec, bits / 8).ok()) return VOG_DECODER_FAILED;
  dec->bits_ahead = bits % 8;
  dec->metadata.size = std::move(size);
  dec->metadata.image_metadata = std::move(metadata);
  dec->output_metadata = dec->metadata.image_metadata;
  dec->image_info_read = true;
  dec->size_hint = 0;
  return kStepContinue;
}

}  // namespace

int RunCodestream(VogDecoder* dec) {
  if (dec->stage == STAGE_CODESTREAM_DONE) return kStepCodestreamDone;
  if (dec->runner == nullptr) {
    // No runner set: loops run inline.
    dec->runner = new (std::nothrow) ParallelRunnerHandle();
    if (dec->runner == nullptr) return VOG_DECODER_FAILED;
    dec->runner->runner_opaque = dec->runner;
  }
  if (!dec->codestream_signature_read) {
    const int step = ReadCodestreamSignature(dec);
    if (step != kStepContinue) return step;
  }
  if (!dec->image_info_read) {
    const int step = ReadImageInformation(dec);
    if (step != kStepContinue) return step;
    if ((dec->events_wanted & VOG_EVENT_IMAGE_INFO) != 0) {
      dec->events_wanted &= ~uint32_t{VOG_EVENT_IMAGE_INFO};
      return VOG_EVENT_IMAGE_INFO;
    }
  }
  if ((dec->events_wanted & kEventsPastImageInfo) == 0) {
    // Only box events (or none) remain: nothing more of the codestream is
    // needed.
    dec->stage = STAGE_CODESTREAM_DONE;
    return kStepCodestreamDone;
  }
  // Colour information and frames are decoded by code not built yet.
  return VOG_DECODER_FAILED;
}

}  // namespace vog
