// SPDX-License-Identifier: BSD-3-Clause
// The exported function that queues a JPEG file as a frame: image settings
// taken from the file, its metadata boxes, its reconstruction data.
#include <vog/encode.h>

#include <string.h>

#include <utility>
#include <vector>

#include "encoder_api/encoder.h"
#include "encoder_api/jpeg_input.h"
#include "encoder_api/jpeg_reconstruction_writer.h"

namespace vog {
namespace {

// Parses a JPEG file held in memory and queues it as one frame, keeping its parsed JPEG data as
// the frame's source instead of pixels. The exported function checks its arguments and runs
// AddJpegFrame, which fills in colour encoding and basic info only where the caller has set none.
// It then applies the Exif orientation, queues the metadata boxes and stores reconstruction data
// if the encoder asks for it. The frame is enqueued last, so a failing step queues no frame.
uint32_t Load16(const uint8_t* p, bool big_endian) {
  return big_endian ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
}

// Joins two Load16 halves, the first being the high half only in big-endian data: 00 00 00 08 and,
// little-endian, 08 00 00 00 both give 8.
uint32_t Load32(const uint8_t* p, bool big_endian) {
  return big_endian ? (Load16(p, true) << 16) | Load16(p + 2, true)
                    : (Load16(p + 2, false) << 16) | Load16(p, false);
}

// The orientation (1..8) of the first orientation entry of the Exif data's
// first directory, or 0 when there is none or it is malformed.
uint32_t ExifOrientation(const std::vector<uint8_t>& exif) {
  // Covers the 4-byte signature and the 4-byte directory offset, which are read before any other
  // size check.
  if (exif.size() < 12) return 0;
  static constexpr uint8_t kBig[4] = {0x4D, 0x4D, 0x00, 0x2A};
  static constexpr uint8_t kLittle[4] = {0x49, 0x49, 0x2A, 0x00};
  bool big_endian;
  if (memcmp(exif.data(), kBig, 4) == 0) {
    big_endian = true;
  } else if (memcmp(exif.data(), kLittle, 4) == 0) {
    big_endian = false;
  } else {
    return 0;
  }
  // Held in 64 bits so that adding to an offset near 2^32 cannot wrap past the size checks.
  const uint64_t offset = Load32(exif.data() + 4, big_endian);
  // The directory must start after the 8-byte header and have room for its 2-byte count and one
  // 12-byte entry: offset 8 needs at least 22 bytes.
  if (offset < 8 || exif.size() < offset + 14) return 0;
  const uint32_t entries = Load16(exif.data() + offset, big_endian);
  for (uint64_t i = 0; i < entries; ++i) {
    const uint64_t at = offset + 2 + 12 * i;
    // The count comes from the file and may claim more entries than there are, so each is checked
    // before it is read. With offset 8, entry 1 starts at 22 and needs 34 bytes.
    if (at + 12 > exif.size()) return 0;
    const uint8_t* entry = exif.data() + at;
    if (Load16(entry, big_endian) != 0x0112) continue;
    // A single 16-bit value sits in the first two bytes of the entry's 4-byte value field in
    // either byte order, hence Load16 here.
    const uint32_t value = Load16(entry + 8, big_endian);
    const bool short_value = Load16(entry + 2, big_endian) == 3 &&
                             Load32(entry + 4, big_endian) == 1;
    // The first orientation entry decides: if it is malformed, later ones are not tried.
    return short_value && value >= 1 && value <= 8 ? value : 0;
  }
  return 0;
}

// Queues one metadata box taken from the file; a box that cannot be queued
// fails the whole call (its code is the one VogEncoderAddBox recorded).
bool QueueMetadataBox(VogEncoder* enc, const char type[4], const std::vector<uint8_t>& prefix,
                      const std::vector<uint8_t>& payload, bool compress) {
  // Boxes can be switched on only until the headers are written; after that the call fails.
  if (!enc->use_boxes) {
    if (enc->wrote_headers) {
      RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    } else {
      enc->use_boxes = true;
    }
  }
  std::vector<uint8_t> contents(prefix);
  contents.insert(contents.end(), payload.begin(), payload.end());
  return VogEncoderAddBox(enc, type, contents.data(), contents.size(), compress) ==
         VOG_ENCODER_SUCCESS;
}

VogEncoderStatus AddJpegFrame(const VogEncoderFrameSettings& settings, const uint8_t* buffer,
                              size_t size) {
  VogEncoder* enc = settings.encoder;
  if (enc->frames_closed) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  JpegInputImage image(&enc->memory_manager);
  if (!AddJpegFrameData(buffer, size, &image).ok()) {
    return RecordError(enc, VOG_ENCODER_ERROR_BAD_INPUT);
  }
  JpegData& jpeg = *image.frames[0].jpeg_data;
  const bool grey = image.metadata.colour_encoding.IsGrey();
  // An encoding the caller has already set wins over the file's.
  if (!enc->colour_encoding_set) {
    enc->metadata.image_metadata.colour_encoding = image.metadata.colour_encoding;
    enc->colour_encoding_set = true;
  }
  if (!enc->basic_info_set) {
    VogBasicInfo info;
    VogEncoderInitBasicInfo(&info);
    info.xsize = jpeg.width;
    info.ysize = jpeg.height;
    info.bits_per_sample = 8;
    info.exponent_bits_per_sample = 0;
    info.orientation = VOG_ORIENTATION_UPRIGHT;
    // A grey file has a grey colour encoding, which needs one channel.
    info.num_color_channels = grey ? 1 : 3;
    info.uses_stored_profile = 1;
    info.alpha_bits = 0;
    info.num_extra_channels = 0;
    info.animation.tps_numerator = 10;
    info.animation.tps_denominator = 1;
    if (VogEncoderSetBasicInfo(enc, &info) != VOG_ENCODER_SUCCESS) {
      return RecordError(enc, VOG_ENCODER_ERROR_GENERIC);
    }
  }
  uint64_t xsize = 0, ysize = 0;
  // Basic info set earlier by the caller may disagree with the file: a 640 × 480 JPEG is refused
  // where the frame is 640 × 481.
  if (!GetFrameDimensions(settings, &xsize, &ysize).ok() || xsize != jpeg.width ||
      ysize != jpeg.height) {
    return RecordError(enc, VOG_ENCODER_ERROR_GENERIC);
  }
  if (enc->metadata.image_metadata.xyb_encoded) {
    return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  }
  const CompressionParams& params = settings.values.params;
  const uint32_t orientation = ExifOrientation(image.exif);
  // Set in both places so that they agree, replacing the caller's own value. This happens even
  // when keep_exif is off; 0 leaves the orientation alone.
  if (orientation != 0) {
    enc->metadata.image_metadata.orientation = orientation;
    enc->basic_info.orientation = static_cast<VogOrientation>(orientation);
  }
  if (!image.exif.empty() && params.keep_exif) {
    if (image.exif.size() > 65535) return RecordError(enc, VOG_ENCODER_ERROR_GENERIC);
    // The Exif box begins with a 4-byte offset to the TIFF header; zero means the header follows
    // directly. The size limit above does not count these bytes.
    if (!QueueMetadataBox(enc, "Exif", {0, 0, 0, 0}, image.exif, params.compress_boxes)) {
      return VOG_ENCODER_ERROR;
    }
  }
  if (!image.xmp.empty() && params.keep_xmp) {
    if (!QueueMetadataBox(enc, "xml ", {}, image.xmp, params.compress_boxes)) {
      return VOG_ENCODER_ERROR;
    }
  }
  if (enc->store_jpeg_metadata) {
    // Reconstruction data requires both keep options, even if the file carries neither Exif nor
    // XMP.
    if (!params.keep_exif || !params.keep_xmp) {
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    }
    PaddedBytes data(&enc->memory_manager);
    if (!WriteJpegReconstructionData(&enc->memory_manager, &jpeg, &data, params).ok()) {
      return RecordError(enc, VOG_ENCODER_ERROR_JPEG_DATA);
    }
    enc->jpeg_metadata.assign(data.data(), data.data() + data.size());
  }
  auto frame = NewWithMemoryManager<QueuedFrame>(&enc->memory_manager);
  if (frame == nullptr) return RecordError(enc, VOG_ENCODER_ERROR_GENERIC);
  frame->values = settings.values;
  frame->source.xsize = xsize;
  frame->source.ysize = ysize;
  // Ownership of the parsed data passes to the frame here, so it must come after the last use of
  // `jpeg`.
  frame->source.jpeg = std::move(image.frames[0].jpeg_data);
  frame->ec_supplied.assign(NumExtraChannels(*enc), 0);
  EnqueueFrame(enc, std::move(frame));
  return VOG_ENCODER_SUCCESS;
}

}  // namespace
}  // namespace vog

VogEncoderStatus VogEncoderAddJPEGFrame(const VogEncoderFrameSettings* frame_settings,
                                        const uint8_t* buffer, size_t size) {
  // Without settings there is no encoder to record an error on.
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  VogEncoder* enc = frame_settings->encoder;
  return vog::Guarded(enc, [&]() -> VogEncoderStatus {
    if (buffer == nullptr && size > 0) return vog::RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    return vog::AddJpegFrame(*frame_settings, buffer, size);
  });
}
