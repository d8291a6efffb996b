// SPDX-License-Identifier: BSD-3-Clause
// Field descriptions and checks of the image-wide headers.
#include "core/image_headers.h"

#include <math.h>
#include <string.h>

#include "core/opsin_constants.h"

namespace vog {
namespace {

// Width = height × num / den for ratio codes 1 to 7.
constexpr uint32_t kRatios[8][2] = {{0, 1}, {1, 1}, {12, 10}, {4, 3}, {3, 2}, {16, 9}, {5, 4},
                                    {2, 1}};

// The product is formed in 64 bits because height × 16 can exceed 32 bits; the division then
// rounds down. Code 5 with height 1080 gives 1080 × 16 / 9 = 1920. Codes above 7 would index past
// kRatios, so callers mask or bound the code first.
uint32_t WidthFromRatio(uint32_t ratio, uint32_t height) {
  return static_cast<uint32_t>(static_cast<uint64_t>(height) * kRatios[ratio][0] /
                               kRatios[ratio][1]);
}

// The all_default prologue of a bundle; true when the bundle is done.
Status VisitAllDefault(FieldVisitor* visitor, HeaderBundle* bundle, bool* all_default,
                       bool* done) {
  VOG_RETURN_IF_ERROR(visitor->VisitAllDefaultFlag(bundle, all_default, done));
  // A finished bundle has no fields of its own visited afterwards, so its members must get their
  // defaults here; callers return as soon as done is set.
  if (*done) visitor->ApplyDefaults(bundle);
  return STATUS_OK;
}

// Both arrays must hold count entries. The first failing value ends the loop and leaves the later
// ones untouched.
Status VisitF16s(FieldVisitor* visitor, const float* defaults, float* values, size_t count) {
  for (size_t i = 0; i < count; ++i) VOG_RETURN_IF_ERROR(visitor->F16(defaults[i], &values[i]));
  return STATUS_OK;
}

// The upper triangle, row by row, of the symmetric 5×5 kernel of the
// even-row, even-column output phase.
constexpr float kDefaultUpsampling2[kUpsampling2Weights] = {
    -0.017162000760436058f, -0.03452302888035774f, -0.04022173956036568f, -0.02921014f,
    -0.00624645f,           0.14111091f,           0.28896755f,           0.00278718f,
    -0.01610267f,           0.5666155f,            0.03777607f,           -0.01986694f,
    -0.03144731f,           -0.01185068f,          -0.0021353899501264095f};
// Placeholders: the defaults for 4× and 8× are not available here.
constexpr float kUnavailableWeights[kUpsampling8Weights] = {};

}  // namespace

// ---------------------------------------------------------------------------
// SizeHeader.

namespace {
// The four ranges all start at 1, so a size of 0 has no code: 1 to 512, 1 to 8192, 1 to 262144 and
// 1 to 2^30.
constexpr U32Distributions kImageSize(BitsOffset(9, 1), BitsOffset(13, 1), BitsOffset(18, 1),
                                      BitsOffset(30, 1));
}  // namespace

SizeHeader::SizeHeader() { InitBundleDefaults(this).IgnoreError(); }

// The order of the visits is the order of the fields in the stream. Height and ratio come before
// the width because they decide whether a width is coded at all. A 256 × 256 image takes 1 + 5 + 3
// = 9 bits: the small flag, the height and ratio code 1.
Status SizeHeader::VisitFields(FieldVisitor* visitor) {
  VOG_RETURN_IF_ERROR(visitor->Bool(false, &small));
  // The visitor has the last word on whether a conditional field is passed over. Opposite cases
  // are therefore two separate tests and not an if/else, so that a visitor which skips nothing can
  // reach both fields.
  if (!visitor->ShouldSkip(small)) {
    VOG_RETURN_IF_ERROR(visitor->Bits(5, 0, &ysize_div8_minus_1));
  }
  if (!visitor->ShouldSkip(!small)) {
    VOG_RETURN_IF_ERROR(visitor->U32(kImageSize, 1, &ysize));
  }
  VOG_RETURN_IF_ERROR(visitor->Bits(3, 0, &ratio));
  if (!visitor->ShouldSkip(small && ratio == 0)) {
    VOG_RETURN_IF_ERROR(visitor->Bits(5, 0, &xsize_div8_minus_1));
  }
  if (!visitor->ShouldSkip(!small && ratio == 0)) {
    VOG_RETURN_IF_ERROR(visitor->U32(kImageSize, 1, &xsize));
  }
  return STATUS_OK;
}

// The small form stores multiples of 8 less one, so 0 stands for 8 and 31 for 256.
uint32_t SizeHeader::YSize() const { return small ? (ysize_div8_minus_1 + 1) * 8 : ysize; }

uint32_t SizeHeader::XSize() const {
  // The mask keeps the table index within 0 to 7 even if the public ratio member was given a
  // larger value.
  if (ratio != 0) return WidthFromRatio(ratio & 7, YSize());
  return small ? (xsize_div8_minus_1 + 1) * 8 : xsize;
}

// Zero and oversized dimensions are refused before any member changes, but a failure further down
// leaves the header already modified. For 1920 × 1080 the loop stops at code 5; 1080 exceeds 256,
// so small is false and only ysize and the ratio are stored.
Status SizeHeader::Set(uint64_t xsize64, uint64_t ysize64) {
  if (xsize64 == 0 || ysize64 == 0 || xsize64 > 0xFFFFFFFFu || ysize64 > 0xFFFFFFFFu) {
    return VOG_FAILURE("image size %llu × %llu", static_cast<unsigned long long>(xsize64),
                       static_cast<unsigned long long>(ysize64));
  }
  const uint32_t width = static_cast<uint32_t>(xsize64);
  const uint32_t height = static_cast<uint32_t>(ysize64);
  ratio = 0;
  // Several codes can round down to the same width, as codes 1 and 2 do for height 1. The lowest
  // matching code wins, which keeps the choice deterministic.
  for (uint32_t r = 1; r < 8; ++r) {
    if (WidthFromRatio(r, height) == width) {
      ratio = r;
      break;
    }
  }
  const bool small_height = height <= 256 && height % 8 == 0;
  // One flag covers both dimensions, so an explicit width must also suit the 5-bit form. A width
  // derived from the ratio need not: 300 × 200 is small with code 4, though 300 is neither a
  // multiple of 8 nor at most 256.
  small = small_height && (ratio != 0 || (width <= 256 && width % 8 == 0));
  // Only the members of the chosen form are assigned. The others may keep values from an earlier
  // call, which XSize and YSize ignore because they select by small and ratio.
  if (small) {
    ysize_div8_minus_1 = height / 8 - 1;
  } else {
    ysize = height;
  }
  if (ratio == 0) {
    if (small) {
      xsize_div8_minus_1 = width / 8 - 1;
    } else {
      xsize = width;
    }
  }
  // Reads the size back through the accessors, so a mismatch between the chosen form and the
  // request is caught here.
  if (XSize() != width || YSize() != height) return VOG_FAILURE("size cannot be represented");
  uint64_t bits = 0;
  // The sum in bits is not used; the calls matter for their status, which lets a dimension that
  // kImageSize cannot express fail here and not while writing. A width given by the ratio is not
  // coded and so needs no check.
  if (!small) VOG_RETURN_IF_ERROR(U32BitCost(kImageSize, ysize, &bits));
  if (!small && ratio == 0) VOG_RETURN_IF_ERROR(U32BitCost(kImageSize, xsize, &bits));
  return STATUS_OK;
}

// ---------------------------------------------------------------------------
// PreviewHeader.

namespace {
// Counts of 8-pixel units: 16 and 32 (128 and 256 pixels) need no extra bits, and the last two
// ranges join up as 1 to 32 and 33 to 544.
constexpr U32Distributions kPreviewDiv8(Val(16), Val(32), BitsOffset(5, 1), BitsOffset(9, 33));
// Each offset starts where the range before it ends: 1 + 64 = 65, 65 + 256 = 321, 321 + 1024 =
// 1345. A size therefore has exactly one code.
constexpr U32Distributions kPreviewSize(BitsOffset(6, 1), BitsOffset(8, 65), BitsOffset(10, 321),
                                        BitsOffset(12, 1345));
}  // namespace

PreviewHeader::PreviewHeader() { InitBundleDefaults(this).IgnoreError(); }

// Follows the same order as SizeHeader, but the div8 members hold the count of 8-pixel units
// itself, not the count less one, since the distributions already exclude 0.
Status PreviewHeader::VisitFields(FieldVisitor* visitor) {
  VOG_RETURN_IF_ERROR(visitor->Bool(false, &div8));
  if (!visitor->ShouldSkip(div8)) {
    VOG_RETURN_IF_ERROR(visitor->U32(kPreviewDiv8, 1, &ysize_div8));
  }
  if (!visitor->ShouldSkip(!div8)) {
    VOG_RETURN_IF_ERROR(visitor->U32(kPreviewSize, 1, &ysize));
  }
  VOG_RETURN_IF_ERROR(visitor->Bits(3, 0, &ratio));
  if (!visitor->ShouldSkip(div8 && ratio == 0)) {
    VOG_RETURN_IF_ERROR(visitor->U32(kPreviewDiv8, 1, &xsize_div8));
  }
  if (!visitor->ShouldSkip(!div8 && ratio == 0)) {
    VOG_RETURN_IF_ERROR(visitor->U32(kPreviewSize, 1, &xsize));
  }
  return STATUS_OK;
}

uint32_t PreviewHeader::YSize() const { return div8 ? ysize_div8 * 8 : ysize; }

uint32_t PreviewHeader::XSize() const {
  if (ratio != 0) return WidthFromRatio(ratio & 7, YSize());
  return div8 ? xsize_div8 * 8 : xsize;
}

// ---------------------------------------------------------------------------
// AnimationHeader and BitDepth.

AnimationHeader::AnimationHeader() { InitBundleDefaults(this).IgnoreError(); }

Status AnimationHeader::VisitFields(FieldVisitor* visitor) {
  VOG_RETURN_IF_ERROR(visitor->U32(
      U32Distributions(Val(100), Val(1000), BitsOffset(10, 1), BitsOffset(30, 1)), 1,
      &tps_numerator));
  // No choice yields 0, so a decoded tick rate has no zero denominator. The fixed 1001 serves
  // rates such as 24000/1001.
  VOG_RETURN_IF_ERROR(visitor->U32(
      U32Distributions(Val(1), Val(1001), BitsOffset(8, 1), BitsOffset(10, 1)), 1,
      &tps_denominator));
  VOG_RETURN_IF_ERROR(
      visitor->U32(U32Distributions(Val(0), Bits(3), Bits(16), Bits(32)), 0, &num_loops));
  return visitor->Bool(false, &have_timecodes);
}

BitDepth::BitDepth() { InitBundleDefaults(this).IgnoreError(); }

// The range checks sit inside the visit, so they apply to whatever values the visitor leaves in
// the members, whether just read or about to be written.
Status BitDepth::VisitFields(FieldVisitor* visitor) {
  VOG_RETURN_IF_ERROR(visitor->Bool(false, &floating_point_sample));
  // The branch is taken on the flag itself for every visitor.
  if (floating_point_sample) {
    VOG_RETURN_IF_ERROR(visitor->U32(
        U32Distributions(Val(32), Val(16), Val(24), BitsOffset(6, 1)), 32, &bits_per_sample));
    // The stream holds the exponent width less one, so the default 7 means 8 bits. The local copy
    // is written back after the visit because a reading visitor replaces it.
    uint32_t exponent_minus_1 = exponent_bits_per_sample - 1;
    VOG_RETURN_IF_ERROR(visitor->Bits(4, 7, &exponent_minus_1));
    exponent_bits_per_sample = exponent_minus_1 + 1;
    // One bit is taken off for the sign: 32 bits with 8 exponent bits leave 23, and 16 with 5
    // leave 10. Signed 64-bit arithmetic lets 1 bit with 8 exponent bits come out as -8 and fail
    // the check below, where unsigned arithmetic would wrap.
    const int64_t mantissa =
        static_cast<int64_t>(bits_per_sample) - exponent_bits_per_sample - 1;
    // Four bits can code widths 1 to 16, so both ends need refusing.
    if (exponent_bits_per_sample < 2 || exponent_bits_per_sample > 8) {
      return VOG_FAILURE("%u exponent bits", exponent_bits_per_sample);
    }
    if (mantissa < 2 || mantissa > 23) return VOG_FAILURE("%lld mantissa bits", (long long)mantissa);
  } else {
    VOG_RETURN_IF_ERROR(visitor->U32(
        U32Distributions(Val(8), Val(10), Val(12), BitsOffset(6, 1)), 8, &bits_per_sample));
    exponent_bits_per_sample = 0;
    // The last distribution reaches 64, well past the accepted limit of 31.
    if (bits_per_sample > 31) return VOG_FAILURE("%u bits per sample", bits_per_sample);
  }
  return STATUS_OK;
}

// ---------------------------------------------------------------------------
// ExtraChannelInfo and ToneMapping.

ExtraChannelInfo::ExtraChannelInfo() { InitBundleDefaults(this).IgnoreError(); }

// The type is visited early because the optional fields at the end depend on it: alpha
// association, spot colour and CFA channel each belong to a single type.
Status ExtraChannelInfo::VisitFields(FieldVisitor* visitor) {
  bool done = false;
  VOG_RETURN_IF_ERROR(VisitAllDefault(visitor, this, &all_default, &done));
  if (done) return STATUS_OK;
  // Bit n admits enumeration value n: 0 to 6, 15 and 16.
  static constexpr uint64_t kTypes = 0x7Fu | (1u << 15) | (1u << 16);
  VOG_RETURN_IF_ERROR(VisitEnum(visitor, ExtraChannelType::kAlpha, &type, kTypes));
  VOG_RETURN_IF_ERROR(visitor->VisitChild(&bit_depth));
  VOG_RETURN_IF_ERROR(
      visitor->U32(U32Distributions(Val(0), Val(3), Val(4), BitsOffset(3, 1)), 0, &dim_shift));
  // The last distribution can produce up to 8, so values 4 to 8 are codable yet refused.
  if (dim_shift > 3) return VOG_FAILURE("extra channel dim_shift %u", dim_shift);
  VOG_RETURN_IF_ERROR(VisitNameField(visitor, &name));
  if (!visitor->ShouldSkip(type == ExtraChannelType::kAlpha)) {
    VOG_RETURN_IF_ERROR(visitor->Bool(false, &alpha_associated));
  }
  if (!visitor->ShouldSkip(type == ExtraChannelType::kSpotColour)) {
    static constexpr float kZeros[4] = {};
    VOG_RETURN_IF_ERROR(VisitF16s(visitor, kZeros, spot_color, 4));
  }
  if (!visitor->ShouldSkip(type == ExtraChannelType::kCfa)) {
    VOG_RETURN_IF_ERROR(visitor->U32(
        U32Distributions(Val(1), Bits(2), BitsOffset(4, 3), BitsOffset(8, 19)), 1, &cfa_channel));
  }
  const uint32_t raw_type = static_cast<uint32_t>(type);
  if (raw_type >= 7 && raw_type <= 15) return VOG_FAILURE("extra channel type %u", raw_type);
  return STATUS_OK;
}

ToneMapping::ToneMapping() { InitBundleDefaults(this).IgnoreError(); }

Status ToneMapping::VisitFields(FieldVisitor* visitor) {
  bool done = false;
  VOG_RETURN_IF_ERROR(VisitAllDefault(visitor, this, &all_default, &done));
  if (done) return STATUS_OK;
  VOG_RETURN_IF_ERROR(visitor->F16(255.0f, &intensity_target));
  // Written as a negated comparison so that NaN fails as well; the tests below use the same form.
  if (!(intensity_target > 0.0f)) return VOG_FAILURE("intensity target %g", intensity_target);
  VOG_RETURN_IF_ERROR(visitor->F16(0.0f, &min_nits));
  // Needs the intensity target visited above, which is the upper bound of min_nits.
  if (!(min_nits >= 0.0f && min_nits <= intensity_target)) {
    return VOG_FAILURE("min_nits %g", min_nits);
  }
  VOG_RETURN_IF_ERROR(visitor->Bool(false, &relative_to_max_display));
  VOG_RETURN_IF_ERROR(visitor->F16(0.0f, &linear_below));
  // With relative_to_max_display set the value is a fraction and may not exceed 1; otherwise it
  // has no upper bound here. The flag must therefore be visited first.
  if (!(linear_below >= 0.0f) || (relative_to_max_display && linear_below > 1.0f)) {
    return VOG_FAILURE("linear_below %g", linear_below);
  }
  return STATUS_OK;
}

// ---------------------------------------------------------------------------
// OpsinInverseMatrix and CustomTransformData.

OpsinInverseMatrix::OpsinInverseMatrix() { InitBundleDefaults(this).IgnoreError(); }

Status OpsinInverseMatrix::VisitFields(FieldVisitor* visitor) {
  bool done = false;
  VOG_RETURN_IF_ERROR(VisitAllDefault(visitor, this, &all_default, &done));
  if (done) return STATUS_OK;
  VOG_RETURN_IF_ERROR(VisitF16s(visitor, kDefaultInverseOpsinMatrix, inverse_matrix, 9));
  VOG_RETURN_IF_ERROR(VisitF16s(visitor, kDefaultInverseOpsinBiases, opsin_biases, 3));
  return VisitF16s(visitor, kDefaultQuantBiases, quant_biases, 4);
}

const float* DefaultOpsinInverseMatrix() { return kDefaultInverseOpsinMatrix; }

// Coefficient i fills out36[4i] to out36[4i + 3], so out36 needs room for 36 floats. A target of
// 255 leaves the matrix unchanged, while 10000 scales it by 0.0255. The target must not be 0.
void ScaleOpsinInverseMatrix(const float* matrix, float* out36, float intensity_target) {
  const float scale = 255.0f / intensity_target;
  for (size_t i = 0; i < 9; ++i) {
    for (size_t lane = 0; lane < 4; ++lane) out36[i * 4 + lane] = matrix[i] * scale;
  }
}

const float* DefaultUpsampling2Weights() { return kDefaultUpsampling2; }

CustomTransformData::CustomTransformData() { InitBundleDefaults(this).IgnoreError(); }

Status CustomTransformData::VisitFields(FieldVisitor* visitor) {
  bool done = false;
  VOG_RETURN_IF_ERROR(VisitAllDefault(visitor, this, &all_default, &done));
  if (done) return STATUS_OK;
  // xyb_encoded is not in the stream, so the owner must set it before this visit. A wrong value
  // makes reader and writer disagree on whether the matrix is present, and every later field
  // shifts.
  if (!visitor->ShouldSkip(xyb_encoded)) {
    VOG_RETURN_IF_ERROR(visitor->VisitChild(&opsin_inverse_matrix));
  }
  VOG_RETURN_IF_ERROR(visitor->Bits(3, 0, &custom_weights_mask));
  if (!visitor->ShouldSkip((custom_weights_mask & 1) != 0)) {
    VOG_RETURN_IF_ERROR(
        VisitF16s(visitor, kDefaultUpsampling2, upsampling2_weights, kUpsampling2Weights));
  }
  if (!visitor->ShouldSkip((custom_weights_mask & 2) != 0)) {
    VOG_RETURN_IF_ERROR(
        VisitF16s(visitor, kUnavailableWeights, upsampling4_weights, kUpsampling4Weights));
  }
  if (!visitor->ShouldSkip((custom_weights_mask & 4) != 0)) {
    VOG_RETURN_IF_ERROR(
        VisitF16s(visitor, kUnavailableWeights, upsampling8_weights, kUpsampling8Weights));
  }
  return STATUS_OK;
}

// The returned pointer refers either to a static table or to this object's own arrays, so it must
// not outlive the object. On failure weights and count are left untouched.
Status CustomTransformData::UpsamplingWeights(uint32_t factor, const float** weights,
                                              size_t* count) const {
  switch (factor) {
    case 2:
      *weights = (custom_weights_mask & 1) ? upsampling2_weights : kDefaultUpsampling2;
      *count = kUpsampling2Weights;
      return STATUS_OK;
    case 4:
      if ((custom_weights_mask & 2) == 0) {
        return VOG_FAILURE("default 4x upsampling weights are not available");
      }
      *weights = upsampling4_weights;
      *count = kUpsampling4Weights;
      return STATUS_OK;
    case 8:
      if ((custom_weights_mask & 4) == 0) {
        return VOG_FAILURE("default 8x upsampling weights are not available");
      }
      *weights = upsampling8_weights;
      *count = kUpsampling8Weights;
      return STATUS_OK;
    default:
      return VOG_FAILURE("upsampling factor %u", factor);
  }
}

// ---------------------------------------------------------------------------
// ImageMetadata.

ImageMetadata::ImageMetadata() { InitBundleDefaults(this).IgnoreError(); }

// The result points into extra_channel_info and becomes invalid when that vector is resized or
// reallocated.
const ExtraChannelInfo* ImageMetadata::Find(ExtraChannelType channel_type) const {
  for (const ExtraChannelInfo& info : extra_channel_info) {
    if (info.type == channel_type) return &info;
  }
  return nullptr;
}

Status ImageMetadata::VisitFields(FieldVisitor* visitor) {
  bool done = false;
  VOG_RETURN_IF_ERROR(VisitAllDefault(visitor, this, &all_default, &done));
  if (done) return STATUS_OK;
  if (!visitor->IsDecoding()) {
    // The flag is derived from the members it guards, so an encoder need not set it. Tone mapping
    // counts too, although it is visited much later, because the same flag guards it.
    extra_fields = orientation != 1 || have_preview || have_animation || have_intrinsic_size ||
                   !IsBundleAllDefault(&tone_mapping);
  }
  VOG_RETURN_IF_ERROR(visitor->Bool(false, &extra_fields));
  if (!visitor->ShouldSkip(extra_fields)) {
    // Orientations 1 to 8 are coded as 0 to 7 to fit 3 bits.
    uint32_t orientation_minus_1 = orientation - 1;
    VOG_RETURN_IF_ERROR(visitor->Bits(3, 0, &orientation_minus_1));
    orientation = orientation_minus_1 + 1;
    VOG_RETURN_IF_ERROR(visitor->Bool(false, &have_intrinsic_size));
    if (!visitor->ShouldSkip(have_intrinsic_size)) {
      VOG_RETURN_IF_ERROR(visitor->VisitChild(&intrinsic_size));
    }
    VOG_RETURN_IF_ERROR(visitor->Bool(false, &have_preview));
    if (!visitor->ShouldSkip(have_preview)) {
      VOG_RETURN_IF_ERROR(visitor->VisitChild(&preview_size));
    }
    VOG_RETURN_IF_ERROR(visitor->Bool(false, &have_animation));
    if (!visitor->ShouldSkip(have_animation)) {
      VOG_RETURN_IF_ERROR(visitor->VisitChild(&animation));
    }
  } else {
    // Without extra fields these members are not visited, so they are reset here; otherwise a
    // reused header would keep the values of an earlier image.
    orientation = 1;
    have_intrinsic_size = false;
    have_preview = false;
    have_animation = false;
  }
  VOG_RETURN_IF_ERROR(visitor->VisitChild(&bit_depth));
  VOG_RETURN_IF_ERROR(visitor->Bool(true, &modular_16_bit_buffer_sufficient));
  // The list is the source of the count when writing; a decoding visitor replaces the count with
  // the one it reads.
  num_extra_channels = static_cast<uint32_t>(extra_channel_info.size());
  VOG_RETURN_IF_ERROR(visitor->U32(
      U32Distributions(Val(0), Val(1), BitsOffset(4, 2), BitsOffset(12, 1)), 0,
      &num_extra_channels));
  // While decoding, every entry must fit in the bits left, each taking at
  // least kMinExtraChannelInfoBits: a count the input cannot hold runs out
  // before its entries are built.
  if (visitor->IsDecoding()) {
    VOG_RETURN_IF_ERROR(
        CheckBitsAvailable(visitor, uint64_t{num_extra_channels} * kMinExtraChannelInfoBits));
  }
  // The list always follows the count, so a reused header never keeps
  // channels of an earlier image (at most 4096 entries).
  if (visitor->IsDecoding() || num_extra_channels < extra_channel_info.size()) {
    // Outside decoding the list can only shrink. A visitor that puts the count back to its default
    // of 0 empties the list, while one that leaves the count alone keeps every entry.
    extra_channel_info.resize(num_extra_channels);
  }
  if (!visitor->ShouldSkip(num_extra_channels != 0)) {
    VOG_RETURN_IF_ERROR(VisitBundleList(visitor, &extra_channel_info));
  }
  VOG_RETURN_IF_ERROR(visitor->Bool(true, &xyb_encoded));
  VOG_RETURN_IF_ERROR(visitor->VisitChild(&colour_encoding));
  if (!visitor->ShouldSkip(extra_fields)) {
    VOG_RETURN_IF_ERROR(visitor->VisitChild(&tone_mapping));
  }
  // Opened and closed with nothing in between, since no extension has fields here. The pair has to
  // stay last, after all regular fields.
  VOG_RETURN_IF_ERROR(visitor->OpenExtensions(&extensions));
  return visitor->CloseExtensions();
}

// Overwrites any target already set, so the colour encoding must be final before the call and a
// custom target applied after it. The fallback of 255 is the value for which
// ScaleOpsinInverseMatrix scales by 1.
void DefaultIntensityTarget(ImageMetadata* metadata) {
  const TransferFunction& tf = metadata->colour_encoding.tf;
  if (tf.IsPq()) {
    metadata->tone_mapping.intensity_target = 10000.0f;
  } else if (tf.IsHlg()) {
    metadata->tone_mapping.intensity_target = 1000.0f;
  } else {
    metadata->tone_mapping.intensity_target = 255.0f;
  }
}

// The order of the writes is the layout a reader expects. The metadata is not const because
// visiting it for writing updates derived members such as extra_fields and num_extra_channels.
Status WriteCodestreamHeaders(CodestreamMetadata* metadata, BitWriter* writer,
                              EncoderStats* stats) {
  // The bound of 16 bits is exactly the two 8-bit writes in the callback, so it must grow if more
  // is written there.
  VOG_RETURN_IF_ERROR(writer->WriteBounded(16, 0, stats, [&]() -> Status {
    writer->Write(8, kCodestreamSignature[0]);
    writer->Write(8, kCodestreamSignature[1]);
    return STATUS_OK;
  }));
  VOG_RETURN_IF_ERROR(WriteBundle(&metadata->size, writer, 0, stats));
  VOG_RETURN_IF_ERROR(WriteBundle(&metadata->image_metadata, writer, 0, stats));
  // Has to happen before the last bundle is written, as its visit uses the flag to decide whether
  // the opsin matrix is coded.
  metadata->transform_data.xyb_encoded = metadata->image_metadata.xyb_encoded;
  return WriteBundle(&metadata->transform_data, writer, 0, stats);
}

}  // namespace vog
