// SPDX-License-Identifier: BSD-3-Clause
// The JPEG reader, writer and reconstruction data of both sides, for tests.
#include "testing/jpeg_codec.h"

#include <string.h>

#include "decoder_api/jpeg_reconstruction.h"
#include "decoder_api/jpeg_writer.h"
#include "encoder_api/compression_params.h"
#include "encoder_api/jpeg_reader.h"
#include "encoder_api/jpeg_reconstruction_writer.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace testing {

// Joins the encoder's and decoder's JPEG code into one in-memory round trip.
// RebuildThroughReconstructionData reads a file, stores its reconstruction data, decodes that into
// a second model and adds what the data leaves out: frame contents through GiveFrame, then Exif,
// XMP and ICC bytes taken from the original's segments. Only then is the second model written.
Status ReadJpegBytes(const uint8_t* data, size_t size, JpegData* jpeg) {
  return ReadJpeg(data, size, JpegReadMode::kAll, jpeg);
}

std::vector<uint8_t> WriteJpegBytes(const JpegData& jpeg, Status* status) {
  std::vector<uint8_t> out;
  *status = WriteJpeg(jpeg, [&](const uint8_t* data, uint64_t count) {
    // Returning the full count tells the writer that the whole chunk was taken.
    out.insert(out.end(), data, data + count);
    return count;
  });
  return out;
}

Status WriteReconstructionData(JpegData* jpeg, PaddedBytes* jbrd) {
  return WriteJpegReconstructionData(Heap(), jpeg, jbrd, CompressionParams());
}

Status GiveFrame(const JpegData& from, JpegData* to) {
  to->width = from.width;
  to->height = from.height;
  // Components and tables are matched by index, so both counts must agree before any are touched.
  if (to->components.size() != from.components.size() || to->quant.size() != from.quant.size()) {
    return VOG_FAILURE("the model does not match the frame");
  }
  for (size_t c = 0; c < from.components.size(); ++c) {
    JpegComponent& dst = to->components[c];
    const JpegComponent& src = from.components[c];
    dst.h_samp_factor = src.h_samp_factor;
    dst.v_samp_factor = src.v_samp_factor;
    dst.width_in_blocks = src.width_in_blocks;
    dst.height_in_blocks = src.height_in_blocks;
    // Allocation takes no dimensions, so the block counts must be set first.
    VOG_RETURN_IF_ERROR(dst.AllocateCoefficients(Heap()));
    // A block is 64 coefficients of two bytes, 128 in all. Components without blocks skip the
    // copy.
    if (src.num_blocks() > 0) memcpy(dst.coefficients(), src.coefficients(), src.num_blocks() * 128);
  }
  for (size_t i = 0; i < from.quant.size(); ++i) to->quant[i].values = from.quant[i].values;
  return STATUS_OK;
}

std::vector<uint8_t> RebuildThroughReconstructionData(const uint8_t* data, size_t size,
                                                      bool* stored, Status* status) {
  *stored = false;
  *status = STATUS_ERROR;
  JpegData original(Heap());
  if (!ReadJpegBytes(data, size, &original).ok()) return {};
  PaddedBytes jbrd(Heap());
  // This must precede the loop below, which relies on the APP types it marks in the original.
  if (!WriteReconstructionData(&original, &jbrd).ok()) return {};
  *stored = true;

  JpegData decoded(Heap());
  *status = DecodeJpegData(jbrd.data(), jbrd.size(), &decoded);
  if (!status->ok()) return {};
  *status = GiveFrame(original, &decoded);
  if (!status->ok()) return {};
  // What the codestream carries in place of the rebuilt segments.
  std::vector<uint8_t> icc;
  for (size_t i = 0; i < original.app_data.size(); ++i) {
    const PaddedBytes& p = original.app_data[i];
    switch (original.app_marker_type[i]) {
      case kJpegAppIcc:
        // A profile may span several segments, so the pieces are joined in file order, without
        // their headers, and handed over once after the loop.
        icc.insert(icc.end(), p.begin() + kJpegIccHeaderSize, p.end());
        break;
      case kJpegAppExif: {
        // The box form of Exif starts with a four-byte offset field, zero here, in place of the
        // segment's header.
        std::vector<uint8_t> box(4, 0);
        box.insert(box.end(), p.begin() + kJpegExifHeaderSize, p.end());
        *status = FillExifMarker(box.data(), box.size(), &decoded);
        break;
      }
      case kJpegAppXmp:
        *status = FillXmpMarker(p.data() + kJpegXmpHeaderSize, p.size() - kJpegXmpHeaderSize,
                                &decoded);
        break;
      default:
        break;
    }
    if (!status->ok()) return {};
  }
  *status = SetIccIntoJpegMarkers(icc, &decoded);
  if (!status->ok()) return {};
  return WriteJpegBytes(decoded, status);
}

}  // namespace testing
}  // namespace vog
