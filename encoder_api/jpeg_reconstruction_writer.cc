// SPDX-License-Identifier: BSD-3-Clause
// The JPEG reconstruction data: which APP segments the decoder rebuilds, the
// header fields and the Brotli stream of everything else.
#include "encoder_api/jpeg_reconstruction_writer.h"

#include <string.h>

#include <new>
#include <vector>

#include <brotli/encode.h>

#include "core/bit_writer.h"
#include "core/fields.h"

namespace vog {

// Sorts a JPEG model's APP segments into recognised and unknown ones, then serialises the model as
// a padded field bundle with a Brotli stream behind it. The marks in app_marker_type link the two
// halves: marking runs first, and only segments still unknown then go into the stream. One
// BrotliStream object compresses the blocks in turn, so they form a single stream with no
// boundaries between them. Failures travel as Status, and the public entry point turns
// std::bad_alloc into one as well.
bool IsWellFormedAppPayload(const PaddedBytes& payload) {
  // The size test comes first so that the length is taken only from a payload that has both of its
  // bytes.
  return payload.size() > 2 && JpegPayloadLengthFromField(payload) == payload.size();
}

bool HasAppSignature(const PaddedBytes& payload, const uint8_t* signature, size_t size) {
  return payload.size() >= 3 + size && memcmp(payload.data() + 3, signature, size) == 0;
}

namespace {

// Walks the segments once in file order. A second Exif or XMP segment, a malformed APP1 or an ICC
// chunk out of sequence stays unknown, whereas a malformed APP2 fails the whole write.
Status MarkAppSegments(JpegData* jpeg) {
  jpeg->app_marker_type.assign(jpeg->app_data.size(), kJpegAppUnknown);
  uint32_t last_number = 0;
  uint32_t chunk_count = 0;
  bool exif_marked = false;
  bool xmp_marked = false;
  for (size_t i = 0; i < jpeg->app_data.size(); ++i) {
    const PaddedBytes& payload = jpeg->app_data[i];
    if (payload.size() == 0) return VOG_FAILURE("empty APP payload");
    if (payload[0] == 0xE2) {
      if (!IsWellFormedAppPayload(payload)) return VOG_FAILURE("malformed APP2 segment");
      // The chunk number and count follow the signature; a segment too short
      // to hold them is kept as it is.
      if (payload.size() >= kJpegIccHeaderSize &&
          HasAppSignature(payload, kJpegIccSignature, sizeof(kJpegIccSignature))) {
        const uint32_t number = payload[15];
        const uint32_t count = payload[16];
        // Until chunk 1 is accepted, each candidate replaces the expected count. Chunks 1/2 and
        // 2/2 are both marked; a repeated 1/2 is not, since number 2 is due.
        if (last_number == 0) chunk_count = count;
        if (number == last_number + 1 && count == chunk_count) {
          jpeg->app_marker_type[i] = kJpegAppIcc;
          last_number = number;
        }
      }
    }
    if (payload[0] == 0xE1 && IsWellFormedAppPayload(payload)) {
      const size_t data_bytes = payload.size() - 3;
      if (!exif_marked && data_bytes >= 7 &&
          HasAppSignature(payload, kJpegExifSignature, sizeof(kJpegExifSignature))) {
        jpeg->app_marker_type[i] = kJpegAppExif;
        exif_marked = true;
      } else if (!xmp_marked && data_bytes > 28 &&
                 HasAppSignature(payload, kJpegXmpSignature, sizeof(kJpegXmpSignature))) {
        jpeg->app_marker_type[i] = kJpegAppXmp;
        xmp_marked = true;
      }
    }
  }
  // Without ICC chunks both are 0 and this passes; a lone 2/2 leaves 2 against 0 and fails.
  if (chunk_count != last_number) return VOG_FAILURE("ICC chunks 1..%u incomplete", chunk_count);
  return STATUS_OK;
}

class BrotliStream {
 public:
  BrotliStream() : state_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliStream() {
    if (state_ != nullptr) BrotliEncoderDestroyInstance(state_);
  }
  // A copy would destroy the same encoder state twice.
  BrotliStream(const BrotliStream&) = delete;
  BrotliStream& operator=(const BrotliStream&) = delete;

  Status Init(uint32_t quality, size_t size_hint) {
    if (state_ == nullptr) return VOG_FAILURE("Brotli encoder not created");
    // Brotli takes parameters only before compression starts, so Init must precede the first
    // Compress. The hint is capped to fit the 32-bit parameter.
    if (!BrotliEncoderSetParameter(state_, BROTLI_PARAM_QUALITY, quality) ||
        !BrotliEncoderSetParameter(state_, BROTLI_PARAM_SIZE_HINT,
                                   static_cast<uint32_t>(size_hint > (1u << 30) ? (1u << 30)
                                                                                : size_hint))) {
      return VOG_FAILURE("Brotli parameters refused");
    }
    return STATUS_OK;
  }

  // Compresses `size` bytes onto the end of `output`, growing it as needed.
  Status Compress(const uint8_t* data, size_t size, BrotliEncoderOperation op,
                  PaddedBytes* output) {
    size_t avail_in = size;
    const uint8_t* next_in = data;
    for (;;) {
      // Each pass needs free space for Brotli to make progress; a full 8192-byte buffer grows to
      // at least 16384.
      if (output->capacity() == output->size()) {
        VOG_RETURN_IF_ERROR(output->Reserve(output->size() + output->size() / 2 + 4096));
      }
      // Taken afresh on every pass, because Reserve may have moved the buffer.
      const size_t used = output->size();
      size_t avail_out = output->capacity() - used;
      uint8_t* next_out = output->data() + used;
      if (!BrotliEncoderCompressStream(state_, op, &avail_in, &next_in, &avail_out, &next_out,
                                       nullptr)) {
        return VOG_FAILURE("Brotli compression failed");
      }
      // With capacity 100, 40 bytes used and 25 left free, the new size is 75.
      VOG_RETURN_IF_ERROR(output->Resize(output->capacity() - avail_out));
      // PROCESS is done once the input is consumed, though Brotli may hold bytes back for later
      // blocks; FINISH must also close the stream.
      const bool done = op == BROTLI_OPERATION_FINISH ? BrotliEncoderIsFinished(state_) != 0
                                                      : avail_in == 0;
      if (done && !BrotliEncoderHasMoreOutput(state_)) return STATUS_OK;
    }
  }

 private:
  BrotliEncoderState* state_;
};

Status WriteUnguarded(const VogMemoryManager* manager, JpegData* jpeg, PaddedBytes* output,
                      const CompressionParams& params) {
  output->Clear();
  VOG_RETURN_IF_ERROR(MarkAppSegments(jpeg));

  // What the Brotli stream carries, in its order.
  std::vector<const PaddedBytes*> blocks;
  for (size_t i = 0; i < jpeg->app_data.size(); ++i) {
    if (jpeg->app_marker_type[i] == kJpegAppUnknown) blocks.push_back(&jpeg->app_data[i]);
  }
  for (const PaddedBytes& com : jpeg->com_data) blocks.push_back(&com);
  for (const PaddedBytes& bytes : jpeg->inter_marker_data) blocks.push_back(&bytes);
  // Added even when empty, so there is always a last block to carry FINISH.
  blocks.push_back(&jpeg->tail_data);
  size_t total = 0;
  for (const PaddedBytes* block : blocks) total += block->size();

  BitWriter writer(manager);
  VOG_RETURN_IF_ERROR(WriteBundle(jpeg, &writer, 0, nullptr));
  // The Brotli bytes are appended whole, so the fields must end on a byte boundary.
  VOG_RETURN_IF_ERROR(writer.ZeroPadToByte(0, nullptr));
  const size_t header_bytes = writer.WrittenBytes();
  VOG_RETURN_IF_ERROR(output->Reserve(header_bytes + BrotliEncoderMaxCompressedSize(total) + 16));
  VOG_RETURN_IF_ERROR(output->Append(writer.data(), header_bytes));

  // An effort of 0 counts as given. Speed tier 7 yields quality 4; results outside 0..11 are
  // clamped below.
  const int32_t quality =
      params.brotli_effort >= 0 ? params.brotli_effort : 11 - params.speed_tier;
  BrotliStream brotli;
  VOG_RETURN_IF_ERROR(brotli.Init(static_cast<uint32_t>(quality < 0 ? 0 : quality > 11 ? 11 : quality),
                                  total));
  for (size_t i = 0; i < blocks.size(); ++i) {
    const bool last = i + 1 == blocks.size();
    VOG_RETURN_IF_ERROR(brotli.Compress(blocks[i]->data(), blocks[i]->size(),
                                        last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS,
                                        output));
  }
  return STATUS_OK;
}

}  // namespace

Status WriteJpegReconstructionData(const VogMemoryManager* manager, JpegData* jpeg,
                                   PaddedBytes* output, const CompressionParams& params) {
  // The vectors used underneath report exhausted memory by throwing.
  try {
    return WriteUnguarded(manager, jpeg, output, params);
  } catch (const std::bad_alloc&) {
    return VOG_FAILURE("out of memory writing JPEG reconstruction data");
  }
}

}  // namespace vog
