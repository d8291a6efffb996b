// SPDX-License-Identifier: BSD-3-Clause
// The image-wide codestream headers: size, preview, animation, bit depth,
// extra channels, tone mapping, custom transform data and image metadata, and
// the writer of the codestream's start.
#ifndef CORE_IMAGE_HEADERS_H_
#define CORE_IMAGE_HEADERS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "core/bit_writer.h"
#include "core/colour_encoding.h"
#include "core/encoder_statistics.h"
#include "core/fields.h"
#include "core/status.h"

namespace vog {

// The two bytes every codestream starts with.
inline constexpr uint8_t kCodestreamSignature[2] = {0xFF, 0x0A};

// Image width and height. Heights of multiples of 8 up to 256 are coded in 5
// bits; the width may follow from the height by one of seven aspect ratios.
class SizeHeader : public HeaderBundle {
 public:
  SizeHeader();
  Status VisitFields(FieldVisitor* visitor) override;

  // Chooses the shortest form for width × height; STATUS_ERROR for 0 or
  // sizes of 2^32 and more.
  Status Set(uint64_t xsize64, uint64_t ysize64);
  uint32_t XSize() const;
  uint32_t YSize() const;

  bool small = false;
  uint32_t ysize_div8_minus_1 = 0;
  uint32_t ysize = 0;
  uint32_t ratio = 0;
  uint32_t xsize_div8_minus_1 = 0;
  uint32_t xsize = 0;
};

// The preview's size (at most 4096 in either direction).
class PreviewHeader : public HeaderBundle {
 public:
  PreviewHeader();
  Status VisitFields(FieldVisitor* visitor) override;

  uint32_t XSize() const;
  uint32_t YSize() const;

  bool div8 = false;
  uint32_t ysize_div8 = 0;
  uint32_t ysize = 0;
  uint32_t ratio = 0;
  uint32_t xsize_div8 = 0;
  uint32_t xsize = 0;
};

class AnimationHeader : public HeaderBundle {
 public:
  AnimationHeader();
  Status VisitFields(FieldVisitor* visitor) override;

  // Ticks per second as a fraction.
  uint32_t tps_numerator = 0;
  uint32_t tps_denominator = 0;
  // 0: loop forever.
  uint32_t num_loops = 0;
  bool have_timecodes = false;
};

class BitDepth : public HeaderBundle {
 public:
  BitDepth();
  Status VisitFields(FieldVisitor* visitor) override;

  bool floating_point_sample = false;
  uint32_t bits_per_sample = 0;
  // 0 for integer samples.
  uint32_t exponent_bits_per_sample = 0;
};

enum class ExtraChannelType : uint32_t {
  kAlpha = 0,
  kDepth = 1,
  kSpotColour = 2,
  kSelectionMask = 3,
  kBlack = 4,
  kCfa = 5,
  kThermal = 6,
  // Reserved: passes the enumeration check and is refused afterwards.
  kReserved = 15,
  kOptional = 16,
};

// The shortest ExtraChannelInfo: its all_default bit alone.
inline constexpr uint64_t kMinExtraChannelInfoBits = 1;

class ExtraChannelInfo : public HeaderBundle {
 public:
  ExtraChannelInfo();
  Status VisitFields(FieldVisitor* visitor) override;

  bool all_default = false;
  ExtraChannelType type;
  BitDepth bit_depth;
  // The channel is stored at 1/2^dim_shift of the image size (0..3).
  uint32_t dim_shift = 0;
  std::string name;
  bool alpha_associated = false;
  // Red, green, blue and solidity of a spot colour.
  float spot_color[4] = {};
  uint32_t cfa_channel = 0;
};

class ToneMapping : public HeaderBundle {
 public:
  ToneMapping();
  Status VisitFields(FieldVisitor* visitor) override;

  bool all_default = false;
  // Peak luminance in cd/m² that the sample value 1 stands for.
  float intensity_target = 0;
  float min_nits = 0;
  bool relative_to_max_display = false;
  float linear_below = 0;
};

class OpsinInverseMatrix : public HeaderBundle {
 public:
  OpsinInverseMatrix();
  Status VisitFields(FieldVisitor* visitor) override;

  bool all_default = false;
  float inverse_matrix[9] = {};
  float opsin_biases[3] = {};
  float quant_biases[4] = {};
};

// The nine default coefficients of the inverse XYB matrix, row-major.
const float* DefaultOpsinInverseMatrix();
// Each coefficient × 255 / intensity_target, stored four times in a row.
void ScaleOpsinInverseMatrix(const float* matrix, float* out36, float intensity_target);

// Number of weights of the 2×, 4× and 8× upsampling kernels (the upper
// triangles of symmetric 5×5, 10×10 and 20×20 matrices).
inline constexpr size_t kUpsampling2Weights = 15;
inline constexpr size_t kUpsampling4Weights = 55;
inline constexpr size_t kUpsampling8Weights = 210;
// The default 2× weights.
const float* DefaultUpsampling2Weights();

class CustomTransformData : public HeaderBundle {
 public:
  CustomTransformData();
  Status VisitFields(FieldVisitor* visitor) override;

  // The weights to upsample by `factor` (2, 4 or 8): the coded ones when the
  // mask says so, else the defaults. The default 4× and 8× weights are not
  // available to this library, so those factors fail without coded weights.
  Status UpsamplingWeights(uint32_t factor, const float** weights, size_t* count) const;

  bool all_default = false;
  // Not coded: copied from the image metadata by the owner.
  bool xyb_encoded = true;
  OpsinInverseMatrix opsin_inverse_matrix;
  // Bit 0: 2× weights coded, bit 1: 4×, bit 2: 8×.
  uint32_t custom_weights_mask = 0;
  float upsampling2_weights[kUpsampling2Weights] = {};
  // Hold zeros unless coded (their defaults are unavailable).
  float upsampling4_weights[kUpsampling4Weights] = {};
  float upsampling8_weights[kUpsampling8Weights] = {};
};

class ImageMetadata : public HeaderBundle {
 public:
  ImageMetadata();
  Status VisitFields(FieldVisitor* visitor) override;

  float IntensityTarget() const { return tone_mapping.intensity_target; }
  // The first extra channel of `type`, or null.
  const ExtraChannelInfo* Find(ExtraChannelType type) const;
  bool HasAlpha() const { return Find(ExtraChannelType::kAlpha) != nullptr; }

  bool all_default = false;
  bool extra_fields = false;
  // 1..8.
  uint32_t orientation = 0;
  bool have_intrinsic_size = false;
  SizeHeader intrinsic_size;
  bool have_preview = false;
  PreviewHeader preview_size;
  bool have_animation = false;
  AnimationHeader animation;
  BitDepth bit_depth;
  bool modular_16_bit_buffer_sufficient = false;
  uint32_t num_extra_channels = 0;
  std::vector<ExtraChannelInfo> extra_channel_info;
  bool xyb_encoded = false;
  ColourEncoding colour_encoding;
  ToneMapping tone_mapping;
  uint64_t extensions = 0;
};

// Sets the tone mapping's intensity target from the colour encoding: 10000
// cd/m² for PQ, 1000 for HLG, 255 otherwise.
void DefaultIntensityTarget(ImageMetadata* metadata);

// The image-wide headers as decoder and encoder keep them.
struct CodestreamMetadata {
  uint32_t xsize() const { return size.XSize(); }
  uint32_t ysize() const { return size.YSize(); }

  ImageMetadata image_metadata;
  SizeHeader size;
  CustomTransformData transform_data;
};

// Writes the signature, the size header, the image metadata and the custom
// transform data (with the XYB flag copied from the metadata).
Status WriteCodestreamHeaders(CodestreamMetadata* metadata, BitWriter* writer,
                              EncoderStats* stats);

}  // namespace vog

#endif  // CORE_IMAGE_HEADERS_H_
