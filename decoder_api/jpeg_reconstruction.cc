// SPDX-License-Identifier: BSD-3-Clause
// Decoding of the JPEG reconstruction data, the segments rebuilt from the
// codestream and its boxes, and the JPEG output into the caller's span.
#include "decoder_api/jpeg_reconstruction.h"

#include <string.h>

#include <algorithm>
#include <new>

#include <brotli/decode.h>

#include "core/bit_reader.h"
#include "core/fields.h"
#include "decoder_api/jpeg_writer.h"

namespace vog {
namespace {

// One Brotli stream read block by block, each block exactly filled; the
// bytes of a block are allocated as they come out of the stream, so that a
// declared size is never allocated before its bytes exist.
class BrotliBlockReader {
 public:
  // The data is borrowed and must outlive the reader. A constructor cannot return a status, so a
  // decoder that could not be created stays null here and is reported by Fill and Finish.
  BrotliBlockReader(const uint8_t* data, size_t size)
      : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)),
        next_in_(data),
        avail_in_(size) {}
  ~BrotliBlockReader() {
    if (state_ != nullptr) BrotliDecoderDestroyInstance(state_);
  }
  // The decoder state has one owner; a copy would destroy it a second time.
  BrotliBlockReader(const BrotliBlockReader&) = delete;
  BrotliBlockReader& operator=(const BrotliBlockReader&) = delete;

  // Fills `block` with the next `size` bytes of the stream.
  // STATUS_INPUT_EXHAUSTED when the stream is cut short.
  Status Fill(size_t size, PaddedBytes* block) {
    if (state_ == nullptr) return VOG_FAILURE("Brotli decoder not created");
    block->Clear();
    // A block of size 0 never enters the loop, so it succeeds without touching the stream, even
    // after the stream has ended.
    while (block->size() < size) {
      if (finished_) return VOG_FAILURE("Brotli stream ends inside a block");
      const size_t used = block->size();
      // Each step is at least 64 KiB or doubles what has come out so far, capped by what is
      // missing. With every step filled, a block of 200000 bytes grows by 65536, 65536 and 68928.
      const size_t step = std::min(size - used, std::max<size_t>(used, 65536));
      VOG_RETURN_IF_ERROR(block->Resize(used + step));
      size_t avail_out = step;
      uint8_t* next_out = block->data() + used;
      const BrotliDecoderResult result =
          BrotliDecoderDecompressStream(state_, &avail_in_, &next_in_, &avail_out, &next_out,
                                        nullptr);
      // Cut back to the bytes really produced, so that size() counts only stream bytes and the
      // next turn continues right behind them.
      VOG_RETURN_IF_ERROR(block->Resize(used + step - avail_out));
      switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
          // The last bytes may complete the block in this same call, which is fine; only a later
          // turn that still wants bytes fails.
          finished_ = true;
          break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
          break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
          // The box holds the whole stream: it has not all arrived yet.
          return STATUS_INPUT_EXHAUSTED;
        default:
          return VOG_FAILURE("Brotli error %d", static_cast<int>(BrotliDecoderGetErrorCode(state_)));
      }
    }
    return STATUS_OK;
  }

  // The stream must end here, with no byte of the box left over.
  Status Finish() {
    if (state_ == nullptr) return VOG_FAILURE("Brotli decoder not created");
    // One spare output byte is offered as a probe: a stream that fills it holds more data than the
    // declared blocks.
    uint8_t byte = 0;
    size_t avail_out = 1;
    uint8_t* next_out = &byte;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state_, &avail_in_, &next_in_, &avail_out, &next_out,
                                      nullptr);
    // No byte came out and the input ran dry, so the end of the stream may still arrive. Had a
    // byte come out, more input could not help.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_out == 1) {
      return STATUS_INPUT_EXHAUSTED;
    }
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_out != 1 || avail_in_ != 0 ||
        !BrotliDecoderIsFinished(state_)) {
      return VOG_FAILURE("Brotli stream does not end with the box");
    }
    return STATUS_OK;
  }

 private:
  BrotliDecoderState* state_;
  const uint8_t* next_in_;
  size_t avail_in_;
  bool finished_ = false;
};

// The caller has already handled kJpegAppUnknown; whatever is neither ICC nor Exif gets the XMP
// size.
size_t HeaderSizeOf(uint32_t type) {
  switch (type) {
    case kJpegAppIcc:
      return kJpegIccHeaderSize;
    case kJpegAppExif:
      return kJpegExifHeaderSize;
    default:
      return kJpegXmpHeaderSize;
  }
}

// The field is big-endian and counts itself but not the marker byte at index 0: a payload of 517
// bytes stores 516, as bytes 2 and 4. The payload must already hold 3 bytes.
void PutLengthField(size_t payload_size, PaddedBytes* payload) {
  (*payload)[1] = static_cast<uint8_t>((payload_size - 1) >> 8);
  (*payload)[2] = static_cast<uint8_t>(payload_size - 1);
}

// A payload filled from the stream must carry its own length.
Status CheckLengthField(const PaddedBytes& payload) {
  // The size comes from the header fields and the length field from the Brotli stream, so the two
  // can disagree in a damaged box.
  if (JpegPayloadLengthFromField(payload) != payload.size()) {
    return VOG_FAILURE("payload length field disagrees with its size");
  }
  return STATUS_OK;
}

// All blocks share one Brotli stream, so they must be filled in exactly this order: unknown APP
// payloads, COM payloads, inter-marker data, tail. On failure `jpeg` is left partly filled.
Status DecodeUnguarded(const uint8_t* data, size_t size, JpegData* jpeg) {
  BitReader reader(data, size);
  Status status = ReadBundle(&reader, jpeg);
  // The Brotli stream starts on a whole byte, so the padding bits after the header are skipped
  // before the position is taken.
  if (status.ok()) status = reader.JumpToByteBoundary();
  if (status.ok()) status = reader.CheckReadsInBounds();
  const uint64_t header_bits = reader.TotalBitsConsumed();
  // The reader is closed whether or not reading worked, so both statuses are kept and examined
  // only afterwards, the read's own first.
  const Status closed = reader.Close();
  VOG_RETURN_IF_ERROR(status);
  VOG_RETURN_IF_ERROR(closed);
  const size_t start = static_cast<size_t>(header_bits / 8);
  // Without this check `size - start` below would wrap around to a huge size.
  if (start > size) return STATUS_INPUT_EXHAUSTED;

  BrotliBlockReader brotli(data + start, size - start);
  uint32_t icc_payloads = 0;
  for (size_t i = 0; i < jpeg->app_data.size(); ++i) {
    const uint32_t type = jpeg->app_marker_type[i];
    const size_t declared = jpeg->declared_sizes.app[i];
    PaddedBytes& payload = jpeg->app_data[i];
    if (type == kJpegAppUnknown) {
      VOG_RETURN_IF_ERROR(brotli.Fill(declared, &payload));
      VOG_RETURN_IF_ERROR(CheckLengthField(payload));
      continue;
    }
    // Rebuilt later from the profile or a box: only the fixed leading bytes
    // are stored now, the length field among them.
    const size_t header = HeaderSizeOf(type);
    // Checked before the header is stored, so that later subtractions of the header size from the
    // declared length stay at or above zero.
    if (declared < header) return VOG_FAILURE("APP payload of type %u too short", type);
    VOG_RETURN_IF_ERROR(payload.Resize(header));
    memset(payload.data(), 0, header);
    PutLengthField(declared, &payload);
    if (type == kJpegAppIcc) {
      payload[0] = 0xE2;
      memcpy(payload.data() + 3, kJpegIccSignature, sizeof(kJpegIccSignature));
      // Byte 15, right behind the signature, is the chunk number, counted from 1 in file order.
      payload[15] = static_cast<uint8_t>(++icc_payloads);
    }
  }
  // A second pass is needed because the number of ICC chunks is known only after the first: with
  // three chunks, byte 15 holds 1, 2 and 3 and byte 16 holds 3 in each.
  for (size_t i = 0; i < jpeg->app_data.size(); ++i) {
    PaddedBytes& payload = jpeg->app_data[i];
    switch (jpeg->app_marker_type[i]) {
      case kJpegAppIcc:
        payload[16] = static_cast<uint8_t>(icc_payloads);
        break;
      case kJpegAppExif:
        payload[0] = 0xE1;
        memcpy(payload.data() + 3, kJpegExifSignature, sizeof(kJpegExifSignature));
        break;
      case kJpegAppXmp:
        payload[0] = 0xE1;
        memcpy(payload.data() + 3, kJpegXmpSignature, sizeof(kJpegXmpSignature));
        break;
      default:
        break;
    }
  }
  for (size_t i = 0; i < jpeg->com_data.size(); ++i) {
    VOG_RETURN_IF_ERROR(brotli.Fill(jpeg->declared_sizes.com[i], &jpeg->com_data[i]));
    VOG_RETURN_IF_ERROR(CheckLengthField(jpeg->com_data[i]));
  }
  // Unlike the segments, these bytes and the tail carry no length field to compare with, so their
  // declared size is all that bounds them.
  for (size_t i = 0; i < jpeg->inter_marker_data.size(); ++i) {
    VOG_RETURN_IF_ERROR(
        brotli.Fill(jpeg->declared_sizes.inter_marker[i], &jpeg->inter_marker_data[i]));
  }
  VOG_RETURN_IF_ERROR(brotli.Fill(jpeg->declared_sizes.tail, &jpeg->tail_data));
  return brotli.Finish();
}

// The first payload of `type`, or null.
PaddedBytes* FirstPayloadOfType(JpegData* jpeg, uint32_t type) {
  // Both lists bound the index, so a model whose payloads have no types gives null rather than a
  // read past the end.
  for (size_t i = 0; i < jpeg->app_data.size() && i < jpeg->app_marker_type.size(); ++i) {
    if (jpeg->app_marker_type[i] == type) return &jpeg->app_data[i];
  }
  return nullptr;
}

size_t CountOfType(const JpegData& jpeg, uint32_t type) {
  return static_cast<size_t>(
      std::count(jpeg.app_marker_type.begin(), jpeg.app_marker_type.end(), type));
}

Status PayloadSizeOfType(const JpegData& jpeg, uint32_t type, size_t header, size_t* size) {
  // The cast only lets both kinds of caller share the lookup; the payload is not changed here.
  const PaddedBytes* payload = FirstPayloadOfType(const_cast<JpegData*>(&jpeg), type);
  if (payload == nullptr) return VOG_FAILURE("no APP payload of type %u", type);
  // Taken from the length field, not from size(): until it is filled, a rebuilt payload holds only
  // its leading bytes. An Exif length of 100 gives a 95-byte box, 91 bytes of data and the 4-byte
  // offset.
  const size_t length = JpegPayloadLengthFromField(*payload);
  if (length < header) return VOG_FAILURE("APP payload of type %u too short", type);
  // The Exif box also holds a 4-byte offset field that the segment lacks.
  *size = type == kJpegAppExif ? length - 5 : length - header;
  return STATUS_OK;
}

// Fills a rebuilt payload: its signature, then `bytes`.
Status FillPayload(JpegData* jpeg, uint32_t type, const uint8_t* signature,
                   size_t signature_size, const uint8_t* bytes, size_t size) {
  PaddedBytes* payload = FirstPayloadOfType(jpeg, type);
  if (payload == nullptr) return VOG_FAILURE("no APP payload of type %u", type);
  const size_t header = 3 + signature_size;
  const size_t length = JpegPayloadLengthFromField(*payload);
  // The first test keeps the subtraction in the second from wrapping.
  if (length < header || length - header != size) {
    return VOG_FAILURE("box of %zu bytes for a segment of %zu", size, length);
  }
  // Grown only after the sizes agree, so a box that does not fit allocates nothing. The length
  // field in bytes 1 and 2 is kept from decoding and not written again.
  VOG_RETURN_IF_ERROR(payload->Resize(length));
  (*payload)[0] = 0xE1;
  memcpy(payload->data() + 3, signature, signature_size);
  // `bytes` may be null when there is nothing to copy.
  if (size > 0) memcpy(payload->data() + header, bytes, size);
  return STATUS_OK;
}

}  // namespace

Status DecodeJpegData(const uint8_t* data, size_t size, JpegData* jpeg) {
  // Running out of memory through an exception becomes a plain failure, not
  // STATUS_INPUT_EXHAUSTED, so that the collector does not wait for more input.
  try {
    return DecodeUnguarded(data, size, jpeg);
  } catch (const std::bad_alloc&) {
    return VOG_FAILURE("out of memory decoding JPEG reconstruction data");
  }
}

size_t CountExifMarkers(const JpegData& jpeg) { return CountOfType(jpeg, kJpegAppExif); }
size_t CountXmpMarkers(const JpegData& jpeg) { return CountOfType(jpeg, kJpegAppXmp); }

Status GetExifMarkerPayloadSize(const JpegData& jpeg, size_t* size) {
  return PayloadSizeOfType(jpeg, kJpegAppExif, kJpegExifHeaderSize, size);
}

Status GetXmpMarkerPayloadSize(const JpegData& jpeg, size_t* size) {
  return PayloadSizeOfType(jpeg, kJpegAppXmp, kJpegXmpHeaderSize, size);
}

Status ExpectedMetadataSizes(const JpegData& jpeg, uint64_t* exif_size, uint64_t* xmp_size) {
  *exif_size = 0;
  *xmp_size = 0;
  const size_t exif = CountExifMarkers(jpeg);
  const size_t xmp = CountXmpMarkers(jpeg);
  // The size and fill functions reach only the first payload of a type; a second one would keep
  // just its leading bytes.
  if (exif > 1 || xmp > 1) return VOG_FAILURE("more than one Exif or XMP segment");
  size_t size = 0;
  if (exif == 1) {
    VOG_RETURN_IF_ERROR(GetExifMarkerPayloadSize(jpeg, &size));
    *exif_size = size;
  }
  if (xmp == 1) {
    VOG_RETURN_IF_ERROR(GetXmpMarkerPayloadSize(jpeg, &size));
    *xmp_size = size;
  }
  return STATUS_OK;
}

Status FillExifMarker(const uint8_t* box, size_t size, JpegData* jpeg) {
  // The box starts with a 4-byte offset to the TIFF header, which the
  // segment does not hold.
  if (size < 4) return VOG_FAILURE("Exif box of %zu bytes", size);
  // A 95-byte box leaves 91 bytes, which with the 9 leading bytes make a 100-byte payload.
  return FillPayload(jpeg, kJpegAppExif, kJpegExifSignature, sizeof(kJpegExifSignature), box + 4,
                     size - 4);
}

Status FillXmpMarker(const uint8_t* box, size_t size, JpegData* jpeg) {
  return FillPayload(jpeg, kJpegAppXmp, kJpegXmpSignature, sizeof(kJpegXmpSignature), box, size);
}

Status SetIccIntoJpegMarkers(const std::vector<uint8_t>& profile, JpegData* jpeg) {
  // The payload sizes must add up to the profile before any is allocated.
  uint64_t total = 0;
  size_t icc_payloads = 0;
  for (size_t i = 0; i < jpeg->app_data.size(); ++i) {
    if (jpeg->app_marker_type[i] != kJpegAppIcc) continue;
    // Lengths come from the length fields, since the payloads are still cut to their leading
    // bytes. Two payloads of 517 bytes add 500 each and need a 1000-byte profile.
    const size_t length = JpegPayloadLengthFromField(jpeg->app_data[i]);
    if (length < kJpegIccHeaderSize) return VOG_FAILURE("ICC payload too short");
    total += length - kJpegIccHeaderSize;
    ++icc_payloads;
  }
  if (icc_payloads == 0) return STATUS_OK;
  if (total != profile.size()) {
    return VOG_FAILURE("ICC payloads hold %llu bytes, the profile %zu",
                       static_cast<unsigned long long>(total), profile.size());
  }
  size_t offset = 0;
  for (size_t i = 0; i < jpeg->app_data.size(); ++i) {
    if (jpeg->app_marker_type[i] != kJpegAppIcc) continue;
    PaddedBytes& payload = jpeg->app_data[i];
    const size_t length = JpegPayloadLengthFromField(payload);
    VOG_RETURN_IF_ERROR(payload.Resize(length));
    const size_t bytes = length - kJpegIccHeaderSize;
    // The total checked above keeps `offset + bytes` within the profile.
    if (bytes > 0) memcpy(payload.data() + kJpegIccHeaderSize, profile.data() + offset, bytes);
    offset += bytes;
  }
  return STATUS_OK;
}

// A model decoded earlier is left in place here; Consume replaces it once the new box can be
// tried.
void JpegReconstructionState::StartBox(bool box_runs_to_end, uint64_t contents_size) {
  collected.Clear();
  started = true;
  runs_to_end = box_runs_to_end;
  expected_size = box_runs_to_end ? 0 : contents_size;
}

VogDecoderStatus JpegReconstructionState::Consume(const uint8_t** input, size_t* size) {
  // Set by StartBox and cleared after a successful decode, so bytes offered outside a box fail.
  if (!started) return VOG_DECODER_FAILED;
  // Guards the unsigned subtraction below.
  if (!runs_to_end && collected.size() > expected_size) return VOG_DECODER_FAILED;
  // Bytes behind a bounded box stay with the caller: with 60 of 100 collected and 70 given, 40 are
  // taken and 30 are left.
  const size_t n = runs_to_end ? *size
                               : static_cast<size_t>(std::min<uint64_t>(
                                     expected_size - collected.size(), *size));
  const uint8_t* in = *input;
  *input += n;
  *size -= n;
  const uint8_t* box = in;
  size_t box_size = n;
  // With nothing collected yet, the box is decoded straight from the caller's memory if it is all
  // there, and no copy is made.
  const bool direct = collected.empty();
  if (direct) {
    if (!runs_to_end && n < expected_size) {
      return collected.Append(in, n).ok() ? VOG_DECODER_WANTS_INPUT : VOG_DECODER_FAILED;
    }
  } else {
    if (!collected.Append(in, n).ok()) return VOG_DECODER_FAILED;
    if (!runs_to_end && collected.size() < expected_size) return VOG_DECODER_WANTS_INPUT;
    box = collected.data();
    box_size = collected.size();
  }
  // Each attempt starts from a fresh model, because a failed one leaves its model half filled.
  jpeg_data.reset(new (std::nothrow) JpegData(memory_manager));
  if (jpeg_data == nullptr) return VOG_DECODER_FAILED;
  // A bounded box gets here only when complete. One that runs to the end has no known size, so it
  // is tried again from its first byte on every call.
  const Status status = DecodeJpegData(box, box_size, jpeg_data.get());
  if (status.ok()) {
    started = false;
    return VOG_EVENT_JPEG_READY;
  }
  jpeg_data.reset();
  if (status.IsInputExhausted() && runs_to_end) {
    // The caller's input has already been advanced, so bytes decoded in place must be saved now or
    // they would be lost. In the other case they were appended above.
    if (direct && !collected.Append(in, n).ok()) return VOG_DECODER_FAILED;
    return VOG_DECODER_WANTS_INPUT;
  }
  return VOG_DECODER_FAILED;
}

Status AttachJpegData(JpegReconstructionState* state, const std::vector<uint8_t>& icc_profile,
                      ImagePack* pack) {
  if (state->jpeg_span == nullptr || state->jpeg_data == nullptr) return STATUS_OK;
  // Done before the move, so that on failure the model stays in the state.
  VOG_RETURN_IF_ERROR(SetIccIntoJpegMarkers(icc_profile, state->jpeg_data.get()));
  // The state's model is null afterwards, so a later frame attaches nothing until another box is
  // decoded.
  pack->jpeg_data = std::move(state->jpeg_data);
  return STATUS_OK;
}

VogDecoderStatus WriteReconstructedJpeg(JpegReconstructionState* state, const JpegData& jpeg) {
  // Position and room are worked on as local copies and stored back only on success, which lets a
  // retry start from the same span.
  uint8_t* out = state->jpeg_span;
  uint64_t room = state->jpeg_span_size;
  // Copies as much as fits and returns that count: with 10 bytes of room and 25 offered, 10 are
  // copied and 10 is returned, which shows the writer that the span is full.
  const Status status = WriteJpeg(jpeg, [&](const uint8_t* data, uint64_t count) -> uint64_t {
    const uint64_t copied = std::min(room, count);
    if (copied > 0) {
      memcpy(out, data, static_cast<size_t>(copied));
      out += copied;
      room -= copied;
    }
    return copied;
  });
  if (status.ok()) {
    state->jpeg_span = out;
    state->jpeg_span_size = room;
    return VOG_DECODER_OK;
  }
  // The writer's own status tells a full span from a model it cannot write,
  // whatever room happens to be left.
  return status.IsInputExhausted() ? VOG_DECODER_JPEG_BUFFER_FULL : VOG_DECODER_FAILED;
}

}  // namespace vog
