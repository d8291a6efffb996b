// Box contents: the per-box copier and Brotli decompressor, the caller's box
// span, and the Exif and XMP collection that feeds JPEG reconstruction.
#include "decoder_api/box_contents.h"

#include <string.h>

#include <algorithm>

#include "decoder_api/decoder.h"

namespace vog {

BoxContentDecompressor::~BoxContentDecompressor() {
  if (brotli_ != nullptr) BrotliDecoderDestroyInstance(brotli_);
}

void BoxContentDecompressor::Reset(bool compressed, bool runs_to_end, uint64_t contents_size) {
  if (brotli_ != nullptr) BrotliDecoderDestroyInstance(brotli_);
  brotli_ = nullptr;
  header_done_ = false;
  finished_ = false;
  compressed_ = compressed;
  runs_to_end_ = runs_to_end;
  remaining_ = runs_to_end ? 0 : contents_size;
  consumed_ = 0;
}

VogDecoderStatus BoxContentDecompressor::Process(const uint8_t* in, size_t size, uint64_t offset,
                                                 uint8_t** out, size_t* room) {
  // A finished Brotli stream may leave bytes of its box unread; the walk
  // passes over them, so the offset can then be ahead of what was taken.
  if (finished_) return VOG_EVENT_BOX_END;
  // Input that starts after contents not yet taken: those bytes were passed
  // over without being delivered and cannot be recovered.
  if (offset > consumed_) return VOG_DECODER_FAILED;
  const uint64_t skip = consumed_ - offset;
  // The span does not reach past what was already taken.
  if (skip > size) return VOG_DECODER_WANTS_INPUT;
  in += skip;
  uint64_t n = size - skip;
  // Never read past the end of a bounded box, whatever follows it in the span.
  if (!runs_to_end_) n = std::min(n, remaining_);

  if (compressed_) {
    if (!header_done_) {
      if (!runs_to_end_ && remaining_ < 4) return VOG_DECODER_FAILED;
      if (n < 4) return VOG_DECODER_WANTS_INPUT;
      // The inner box type, which is not part of the Brotli stream.
      in += 4;
      n -= 4;
      consumed_ += 4;
      if (!runs_to_end_) remaining_ -= 4;
      header_done_ = true;
    }
    if (brotli_ == nullptr) {
      brotli_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
      if (brotli_ == nullptr) return VOG_DECODER_FAILED;
    }
    size_t avail_in = n;
    const uint8_t* next_in = in;
    size_t avail_out = *room;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(brotli_, &avail_in, &next_in, &avail_out, out, nullptr);
    const uint64_t taken = n - avail_in;
    consumed_ += taken;
    if (!runs_to_end_) remaining_ -= taken;
    *room = avail_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        finished_ = true;
        return VOG_EVENT_BOX_END;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // Every byte of a bounded box was taken and the stream is not over:
        // it was cut short.
        if (!runs_to_end_ && remaining_ == 0) return VOG_DECODER_FAILED;
        return VOG_DECODER_WANTS_INPUT;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        return VOG_DECODER_BOX_BUFFER_FULL;
      default:
        return VOG_DECODER_FAILED;
    }
  }

  const uint64_t copied = std::min<uint64_t>(*room, n);
  if (copied > 0) {
    memcpy(*out, in, copied);
    *out += copied;
    *room -= copied;
  }
  consumed_ += copied;
  if (!runs_to_end_) remaining_ -= copied;
  if (copied < n) return VOG_DECODER_BOX_BUFFER_FULL;
  if (!runs_to_end_ && remaining_ > 0) return VOG_DECODER_WANTS_INPUT;
  return VOG_EVENT_BOX_END;
}

VogDecoderStatus DeliverBoxContents(VogDecoder* dec) {
  if ((dec->events_wanted & VOG_EVENT_BOX_START) == 0) return VOG_DECODER_OK;
  if (!dec->box_span_set || !dec->box_span_for_current_box) return VOG_DECODER_OK;
  // The header has not been passed yet (the span was shorter than it).
  if (dec->file_position < dec->box_contents_begin) return VOG_DECODER_OK;
  uint8_t* out = dec->box_span + dec->box_span_written;
  size_t room = dec->box_span_size - dec->box_span_written;
  const VogDecoderStatus result = dec->box_decompressor.Process(
      dec->next_in, dec->avail_in, dec->file_position - dec->box_contents_begin, &out, &room);
  dec->box_span_written = dec->box_span_size - room;
  switch (result) {
    case VOG_EVENT_BOX_END:
      return (dec->events_wanted & VOG_EVENT_BOX_END) != 0 ? VOG_EVENT_BOX_END : VOG_DECODER_OK;
    case VOG_DECODER_BOX_BUFFER_FULL:
    case VOG_DECODER_FAILED:
      return result;
    default:
      return VOG_DECODER_OK;
  }
}

VogDecoderStatus CollectMetadataBox(VogDecoder* dec) {
  MetadataBoxState* state;
  PaddedBytes* bytes;
  bool* oversized;
  uint64_t expected;
  if (memcmp(dec->decoded_box_type, "Exif", 4) == 0 && dec->exif_state == METADATA_COLLECTING) {
    state = &dec->exif_state;
    bytes = &dec->exif;
    oversized = &dec->exif_oversized;
    expected = dec->expected_exif_size;
  } else if (memcmp(dec->decoded_box_type, "xml ", 4) == 0 &&
             dec->xmp_state == METADATA_COLLECTING) {
    state = &dec->xmp_state;
    bytes = &dec->xmp;
    oversized = &dec->xmp_oversized;
    expected = dec->expected_xmp_size;
  } else {
    return VOG_DECODER_OK;
  }
  if (dec->file_position < dec->box_contents_begin) return VOG_DECODER_OK;
  // One byte more than the size that can be used, so that a box of exactly
  // that size is never mistaken for a larger one.
  const uint64_t limit = (expected != 0 ? std::min(expected, kMaxMetadataBoxBytes)
                                        : kMaxMetadataBoxBytes) + 1;
  if (bytes->size() < 64 && !bytes->Resize(64).ok()) return VOG_DECODER_FAILED;
  for (;;) {
    if (dec->metadata_collected > bytes->size()) return VOG_DECODER_FAILED;
    uint8_t* out = bytes->data() + dec->metadata_collected;
    size_t room = bytes->size() - dec->metadata_collected;
    const VogDecoderStatus result = dec->metadata_decompressor.Process(
        dec->next_in, dec->avail_in, dec->file_position - dec->box_contents_begin, &out, &room);
    dec->metadata_collected = bytes->size() - room;
    if (result == VOG_DECODER_FAILED) return VOG_DECODER_FAILED;
    if (result == VOG_DECODER_WANTS_INPUT) return VOG_DECODER_OK;
    if (result == VOG_DECODER_BOX_BUFFER_FULL || dec->metadata_collected >= limit) {
      if (bytes->size() < limit) {
        if (!bytes->Resize(std::min<uint64_t>(bytes->size() * 2, limit)).ok()) {
          return VOG_DECODER_FAILED;
        }
        continue;
      }
      // More than any segment can hold (a decompression bomb, or a box that
      // can never match): the bytes are dropped, never grown further.
      if (expected != 0) return VOG_DECODER_FAILED;
      *oversized = true;
      bytes->Clear();
      dec->metadata_collected = 0;
      *state = METADATA_COMPLETE;
      return VOG_DECODER_OK;
    }
    // VOG_EVENT_BOX_END. A box that runs to the end is complete only once the
    // expected bytes are in.
    if (dec->box_runs_to_end && (expected == 0 || dec->metadata_collected < expected)) {
      return VOG_DECODER_OK;
    }
    if (!bytes->Resize(dec->metadata_collected).ok()) return VOG_DECODER_FAILED;
    *state = METADATA_COMPLETE;
    return VOG_DECODER_OK;
  }
}

}  // namespace vog


VogDecoderStatus VogDecoderSetBoxBuffer(VogDecoder* dec, uint8_t* data, size_t size) {
  if (dec == nullptr || dec->box_span_set || !dec->box_event_given) return VOG_DECODER_FAILED;
  if (data == nullptr && size != 0) return VOG_DECODER_FAILED;
  // Contents that the walk has already passed over without delivering them
  // are gone; a span set now could only receive the box with a hole in it.
  if (dec->file_position > dec->box_contents_begin &&
      dec->file_position - dec->box_contents_begin > dec->box_decompressor.consumed()) {
    return VOG_DECODER_FAILED;
  }
  dec->box_span = data;
  dec->box_span_size = size;
  dec->box_span_written = 0;
  dec->box_span_set = true;
  dec->box_span_for_current_box = true;
  return VOG_DECODER_OK;
}

size_t VogDecoderReleaseBoxBuffer(VogDecoder* dec) {
  if (dec == nullptr || !dec->box_span_set) return 0;
  const size_t unwritten = dec->box_span_size - dec->box_span_written;
  dec->box_span_start_offset =
      dec->box_span_for_current_box ? dec->box_span_start_offset + dec->box_span_written : 0;
  dec->box_span = nullptr;
  dec->box_span_size = 0;
  dec->box_span_written = 0;
  dec->box_span_set = false;
  dec->box_span_for_current_box = false;
  return unwritten;
}
