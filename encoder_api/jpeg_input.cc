// SPDX-License-Identifier: BSD-3-Clause
// The JPEG front end of the encoder: reading the file into a frame and
// deriving its colour encoding, metadata, subsampling and colour transform.
#include "encoder_api/jpeg_input.h"

#include <string.h>

#include <memory>
#include <new>

#include <vog/cms.h>

#include "encoder_api/jpeg_reader.h"
#include "encoder_api/jpeg_reconstruction_writer.h"

namespace vog {
namespace {

// The profile bytes of a complete chunk sequence, or nothing.
std::vector<uint8_t> CollectIccChunks(const JpegData& jpeg) {
  // Holds pointers into jpeg.app_data rather than copies, so the payload bytes are copied once,
  // and only after the whole sequence has passed.
  std::vector<const PaddedBytes*> chunks;
  uint32_t count = 0;
  for (const PaddedBytes& payload : jpeg.app_data) {
    if (payload.size() == 0 || payload[0] != 0xE2 || !IsWellFormedAppPayload(payload)) continue;
    // A payload is the marker byte, two length bytes and then the data, hence the 3. The data must
    // hold all 12 signature bytes before they are compared.
    if (payload.size() - 3 <= 11 || !HasAppSignature(payload, kJpegIccSignature, 12)) continue;
    // The chunk number and count must follow the signature.
    if (payload.size() < kJpegIccHeaderSize) return {};
    // The signature fills bytes 3 to 14, so the chunk number is byte 15 and the chunk count byte
    // 16.
    const uint32_t number = payload[15];
    const uint32_t chunk_count = payload[16];
    if (chunks.empty()) count = chunk_count;
    // Numbered from 1 in order, none repeated, all of one count.
    if (number != chunks.size() + 1 || chunk_count == 0 || chunk_count != count ||
        number > count) {
      // One bad chunk drops the whole profile. With chunks 1 and 3 of 3, the second arrives while
      // chunks.size() is 1, so number 2 is expected and 3 ends the search.
      return {};
    }
    chunks.push_back(&payload);
  }
  // Catches a sequence that stops early, such as chunks 1 and 2 of 3, which passes each check in
  // the loop.
  if (chunks.empty() || chunks.size() != count) return {};
  std::vector<uint8_t> profile;
  for (const PaddedBytes* chunk : chunks) {
    profile.insert(profile.end(), chunk->begin() + kJpegIccHeaderSize, chunk->end());
  }
  return profile;
}

// JpegChromaSubsampling relies on this check before it indexes components 0 to 2.
Status CheckComponentCount(const JpegData& jpeg) {
  if (jpeg.components.size() != 1 && jpeg.components.size() != 3) {
    return VOG_FAILURE("%zu components cannot be recompressed", jpeg.components.size());
  }
  return STATUS_OK;
}

// The payload after a signature, when the APP1 segment carries it.
void TakeFirstMetadata(const JpegData& jpeg, std::vector<uint8_t>* exif,
                       std::vector<uint8_t>* xmp) {
  for (const PaddedBytes& payload : jpeg.app_data) {
    if (payload.size() == 0 || payload[0] != 0xE1 || !IsWellFormedAppPayload(payload)) continue;
    const size_t data_bytes = payload.size() - 3;
    if (data_bytes <= 5) continue;
    // An empty vector means "not found yet". An Exif segment with nothing after its header
    // therefore does not keep a later one from being taken.
    if (exif->empty() && HasAppSignature(payload, kJpegExifSignature, sizeof(kJpegExifSignature))) {
      exif->assign(payload.begin() + kJpegExifHeaderSize, payload.end());
    }
    if (data_bytes > 28 && xmp->empty() &&
        HasAppSignature(payload, kJpegXmpSignature, sizeof(kJpegXmpSignature))) {
      xmp->assign(payload.begin() + kJpegXmpHeaderSize, payload.end());
    }
  }
}

// ReadJpeg has to come first because the later steps read the model it fills. A failure part way
// leaves the frame and whatever was already set in `image`. Vector allocations may throw here;
// AddJpegFrameData turns that into a status.
Status AddUnguarded(const uint8_t* bytes, size_t length, JpegInputImage* image) {
  if (bytes == nullptr || length < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
    return VOG_FAILURE("not a JPEG file");
  }
  image->frames.clear();
  image->frames.emplace_back(image->memory_manager, &image->metadata);
  ImagePack& frame = image->frames.back();
  // The nothrow form gives null instead of throwing, so the check below must come before the
  // dereference.
  frame.jpeg_data.reset(new (std::nothrow) JpegData(image->memory_manager));
  if (frame.jpeg_data == nullptr) return VOG_FAILURE("out of memory");
  JpegData& jpeg = *frame.jpeg_data;
  VOG_RETURN_IF_ERROR(ReadJpeg(bytes, length, JpegReadMode::kAll, &jpeg));
  VOG_RETURN_IF_ERROR(CheckJpegDcRange(jpeg));
  // Runs before the component count is checked: a four-component file without a profile gets the
  // sRGB default here and is refused by JpegChromaSubsampling.
  VOG_RETURN_IF_ERROR(ReadJpegIccProfile(jpeg, &image->metadata.colour_encoding));
  TakeFirstMetadata(jpeg, &image->exif, &image->xmp);
  VOG_RETURN_IF_ERROR(JpegChromaSubsampling(jpeg, &frame.chroma_subsampling));
  VOG_RETURN_IF_ERROR(JpegColourTransform(jpeg, &frame.colour_transform));
  image->metadata.bit_depth.floating_point_sample = false;
  image->metadata.bit_depth.bits_per_sample = 8;
  image->metadata.bit_depth.exponent_bits_per_sample = 0;
  image->metadata.tone_mapping.intensity_target = 255;
  // The frame is coded from the JPEG's coefficients alone: it gets no float
  // planes (12 bytes a pixel that nothing would read).
  return image->size.Set(jpeg.width, jpeg.height);
}

}  // namespace

Status CheckJpegDcRange(const JpegData& jpeg) {
  for (const JpegComponent& component : jpeg.components) {
    if (!component.has_coefficients()) continue;
    const int16_t* coeffs = component.coefficients();
    for (size_t block = 0; block < component.num_blocks(); ++block) {
      // Each block has 64 coefficients with the DC first, so the DC of block 3 is at index 192.
      const int32_t dc = coeffs[64 * block];
      if (dc < -2047 || dc > 2047) {
        return VOG_FAILURE("DC value %d cannot be recompressed losslessly", dc);
      }
    }
  }
  return STATUS_OK;
}

Status ReadJpegIccProfile(const JpegData& jpeg, ColourEncoding* colour_encoding) {
  std::vector<uint8_t> profile = CollectIccChunks(jpeg);
  if (profile.empty()) {
    *colour_encoding = SrgbColourEncodings(jpeg.components.size() == 1);
    return STATUS_OK;
  }
  // The fallback covers only missing or broken chunk sequences. A complete profile that fails here
  // fails the file.
  return colour_encoding->SetIccProfile(profile, VogGetDefaultCms());
}

Status JpegChromaSubsampling(const JpegData& jpeg, ChromaSubsampling* chroma_subsampling) {
  VOG_RETURN_IF_ERROR(CheckComponentCount(jpeg));
  // Channel 0 takes component 1, channel 1 takes component 0 (luma) and channel 2 takes component
  // 2. A grey file uses component 0 for all three.
  static constexpr size_t kComponentOfChannel[3] = {1, 0, 2};
  // Both shift tables are indexed by mode: mode 2 (2x1) shifts horizontally only, mode 3 (1x2)
  // vertically only.
  static constexpr uint32_t kHShift[4] = {0, 1, 1, 0};
  static constexpr uint32_t kVShift[4] = {0, 1, 0, 1};
  // The loop only raises the maxima, so they must start at zero.
  chroma_subsampling->max_hshift = 0;
  chroma_subsampling->max_vshift = 0;
  for (size_t c = 0; c < 3; ++c) {
    const JpegComponent& component =
        jpeg.components[jpeg.components.size() == 1 ? 0 : kComponentOfChannel[c]];
    const uint32_t h = component.h_samp_factor;
    const uint32_t v = component.v_samp_factor;
    uint32_t mode;
    // The mode comes from the component's own factors. For 2x2,1x1,1x1 the channel modes are 0, 1,
    // 0 and both maxima become 1.
    if (h == 1 && v == 1) {
      mode = 0;
    } else if (h == 2 && v == 2) {
      mode = 1;
    } else if (h == 2 && v == 1) {
      mode = 2;
    } else if (h == 1 && v == 2) {
      mode = 3;
    } else {
      return VOG_FAILURE("sampling factors %ux%u cannot be recompressed", h, v);
    }
    chroma_subsampling->channel_mode[c] = mode;
    if (kHShift[mode] > chroma_subsampling->max_hshift) chroma_subsampling->max_hshift = kHShift[mode];
    if (kVShift[mode] > chroma_subsampling->max_vshift) chroma_subsampling->max_vshift = kVShift[mode];
  }
  return STATUS_OK;
}

Status JpegColourTransform(const JpegData& jpeg, ColourTransform* colour_transform) {
  VOG_RETURN_IF_ERROR(CheckComponentCount(jpeg));
  // The whole marker list is searched for APP0 first, so APP0 wins even when an Adobe segment
  // precedes it.
  for (uint8_t marker : jpeg.marker_order) {
    if (marker == 0xE0) {
      *colour_transform = ColourTransform::kYCbCr;
      return STATUS_OK;
    }
  }
  static constexpr uint8_t kAdobe[5] = {'A', 'd', 'o', 'b', 'e'};
  size_t app_index = 0;
  for (uint8_t marker : jpeg.marker_order) {
    if (marker < 0xE0 || marker > 0xEF) continue;
    if (app_index >= jpeg.app_data.size()) return VOG_FAILURE("APP marker without payload");
    // The nth APP marker owns the nth payload, so the index must advance for every APP marker, not
    // only for APP14.
    const PaddedBytes& payload = jpeg.app_data[app_index++];
    // 15 bytes are the marker, two length bytes, the 5-letter name and 7 bytes of fields, the last
    // being the transform at index 14. Testing the size first keeps the reads below in bounds.
    if (marker == 0xEE && payload.size() == 15 && payload[0] == 0xEE &&
        memcmp(payload.data() + 3, kAdobe, 5) == 0) {
      // A single component counts as YCbCr even when the transform byte is 0.
      const bool transformed = payload[14] != 0 || jpeg.components.size() == 1;
      *colour_transform = transformed ? ColourTransform::kYCbCr : ColourTransform::kNone;
      return STATUS_OK;
    }
  }
  // Reached only without APP0 and a matching Adobe segment. All three identifiers must match; 1,
  // 2, 3 give YCbCr.
  const bool rgb_ids = jpeg.components.size() == 3 && jpeg.components[0].id == 'R' &&
                       jpeg.components[1].id == 'G' && jpeg.components[2].id == 'B';
  *colour_transform = rgb_ids ? ColourTransform::kNone : ColourTransform::kYCbCr;
  return STATUS_OK;
}

Status AddJpegFrameData(const uint8_t* bytes, size_t length, JpegInputImage* image) {
  try {
    // Only std::bad_alloc becomes a status; any other exception passes through to the caller.
    return AddUnguarded(bytes, length, image);
  } catch (const std::bad_alloc&) {
    return VOG_FAILURE("out of memory adding a JPEG frame");
  }
}

}  // namespace vog
