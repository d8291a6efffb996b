// SPDX-License-Identifier: BSD-3-Clause
// Field descriptions and checks of the frame header and its nested bundles.
#include "core/frame_header.h"

#include <math.h>

namespace vog {
namespace {

// Describes the frame header as one ordered walk over its fields, which the visitor passed to
// VisitFields uses for reading, writing, counting or setting defaults. FrameHeader::VisitFields
// drives the walk: fields already visited decide which ones follow, and uncoded context, such as
// the encoding and whether the frame is partial, is copied into the nested bundles before they are
// visited. The order of the calls is the order of the bits, so moving a call changes the format.
// Writer and reader must take the same branches, and a failed check stops the walk with an error.
constexpr U32Distributions kFourValues(Val(0), Val(1), Val(2), Val(3));
constexpr U32Distributions kUpsampling(Val(1), Val(2), Val(4), Val(8));
// The four ranges adjoin: 0 to 255, 256 to 2303, 2304 to 18687, and 18688 upwards. A value of 300
// therefore takes the second form, with 300 - 256 = 44 in its 11 bits.
constexpr U32Distributions kFrameCoordinate(Bits(8), BitsOffset(11, 256), BitsOffset(14, 2304),
                                            BitsOffset(30, 18688));

bool IsBlendOrAlphaAdd(BlendMode mode) {
  return mode == BlendMode::kBlend || mode == BlendMode::kAlphaWeightedAdd;
}

// Both tables are indexed by channel mode. They hold a mode's own shift, which HShift and VShift
// subtract from the largest one in the frame.
constexpr uint32_t kModeHShift[4] = {0, 1, 1, 0};
constexpr uint32_t kModeVShift[4] = {0, 1, 0, 1};

constexpr float kGabWeight1 = 0.11516952514648438f;
constexpr float kGabWeight2 = 0.06124859303236008f;

// Serves the x, y and b pairs alike, as they share their defaults. The check runs for every
// visitor: w1 = w2 = -0.125 gives 1 + 4 × (-0.25) = 0 and is refused when writing as well as when
// reading.
Status VisitGabWeights(FieldVisitor* visitor, float* w1, float* w2) {
  VOG_RETURN_IF_ERROR(visitor->F16(kGabWeight1, w1));
  VOG_RETURN_IF_ERROR(visitor->F16(kGabWeight2, w2));
  // The 3×3 kernel is normalised by this sum.
  if (fabsf(1.0f + 4.0f * (*w1 + *w2)) < 1e-8f) return VOG_FAILURE("degenerate Gabor weights");
  return STATUS_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Passes.

Passes::Passes() { InitBundleDefaults(this).IgnoreError(); }

// The coded forms yield 1 to 4 + 7 = 11 passes, so the check on num_passes matters for counts that
// a caller has set before writing. A single pass codes nothing more.
Status Passes::VisitFields(FieldVisitor* visitor) {
  VOG_RETURN_IF_ERROR(visitor->U32(U32Distributions(Val(1), Val(2), Val(3), BitsOffset(3, 4)), 1,
                                   &num_passes));
  // Checked before the counts index the arrays, for every visitor.
  if (num_passes == 0 || num_passes > kMaxPasses) return VOG_FAILURE("%u passes", num_passes);
  if (!visitor->ShouldSkip(num_passes != 1)) {
    VOG_RETURN_IF_ERROR(visitor->U32(U32Distributions(Val(0), Val(1), Val(2), BitsOffset(1, 3)),
                                     0, &num_downsample));
    // Up to 3 + 1 = 4 steps can be coded whatever the number of passes, so 4 steps for 3 passes
    // have to be refused here.
    if (num_downsample > kMaxDownsample || num_downsample > num_passes) {
      return VOG_FAILURE("%u downsampling steps for %u passes", num_downsample, num_passes);
    }
    // The loop stops one short because the last pass codes no shift; it is set to 0 afterwards.
    // With 3 passes only shift[0] and shift[1] take bits.
    for (uint32_t i = 0; i + 1 < num_passes; ++i) {
      VOG_RETURN_IF_ERROR(visitor->Bits(2, 0, &shift[i]));
    }
    shift[num_passes - 1] = 0;
    // The stream holds all factors first and all last passes after them, hence two loops. Order is
    // strict in both: factors {4, 4} or last passes {1, 1} are refused.
    for (uint32_t i = 0; i < num_downsample; ++i) {
      VOG_RETURN_IF_ERROR(visitor->U32(kUpsampling, 1, &downsample[i]));
      if (i > 0 && downsample[i] >= downsample[i - 1]) {
        return VOG_FAILURE("downsampling factors not decreasing");
      }
    }
    for (uint32_t i = 0; i < num_downsample; ++i) {
      VOG_RETURN_IF_ERROR(
          visitor->U32(U32Distributions(Val(0), Val(1), Val(2), Bits(3)), 0, &last_pass[i]));
      if (i > 0 && last_pass[i] <= last_pass[i - 1]) {
        return VOG_FAILURE("last passes not increasing");
      }
      // The 3-bit form reaches 7 even when the frame has fewer passes.
      if (last_pass[i] >= num_passes) return VOG_FAILURE("last pass %u", last_pass[i]);
    }
  }
  return STATUS_OK;
}

// Walks from pass 0 up to `pass`; each pass starts one below the minimum its predecessor reached.
// Take 4 passes with 4x complete after pass 0 and 2x after pass 2: pass 0 gets 2..2, pass 1 gets
// minimum 2 and maximum 1, which is an empty range, pass 2 gets 1..1 and pass 3 gets 0..0.
void PassDownsamplingShifts(const Passes& passes, uint32_t pass, int* min_shift, int* max_shift) {
  int max = 2;
  int min = 3;
  for (uint32_t i = 0;; ++i) {
    for (uint32_t j = 0; j < passes.num_downsample && j < Passes::kMaxDownsample; ++j) {
      if (passes.last_pass[j] != i) continue;
      switch (passes.downsample[j]) {
        case 8:
          min = 3;
          break;
        case 4:
          min = 2;
          break;
        case 2:
          min = 1;
          break;
        default:
          min = 0;
          break;
      }
    }
    // The last pass reaches shift 0 even when no downsampling step says so, which gives a
    // single-pass frame the range 0..2.
    if (i + 1 >= passes.num_passes) min = 0;
    // The last pass always ends the walk, whatever `pass` asks for.
    if (i == pass || i + 1 >= passes.num_passes) break;
    max = min - 1;
  }
  *min_shift = min;
  *max_shift = max;
}

// ---------------------------------------------------------------------------
// BlendingInfo, AnimationFrame, ChromaSubsampling.

BlendingInfo::BlendingInfo() { InitBundleDefaults(this).IgnoreError(); }

// The mode comes first because the three groups after it depend on it. num_extra_channels and
// is_partial_frame must hold the same values for writer and reader, or the two disagree on which
// fields exist.
Status BlendingInfo::VisitFields(FieldVisitor* visitor) {
  uint32_t raw_mode = static_cast<uint32_t>(mode);
  VOG_RETURN_IF_ERROR(visitor->U32(U32Distributions(Val(0), Val(1), Val(2), BitsOffset(2, 3)), 0,
                                   &raw_mode));
  // The last form can code 3 to 6, but 5 and 6 name no mode, so the value is checked before the
  // cast.
  if (raw_mode > 4) return VOG_FAILURE("blend mode %u", raw_mode);
  mode = static_cast<BlendMode>(raw_mode);
  if (!visitor->ShouldSkip(num_extra_channels > 0 && IsBlendOrAlphaAdd(mode))) {
    VOG_RETURN_IF_ERROR(visitor->U32(
        U32Distributions(Val(0), Val(1), Val(2), BitsOffset(3, 3)), 0, &alpha_channel));
    // Enforced only when decoding: a header naming alpha channel 1 of a single extra channel can
    // be written, but reading it back fails.
    if (visitor->IsDecoding() && alpha_channel >= num_extra_channels) {
      return VOG_FAILURE("alpha channel %u of %llu", alpha_channel,
                         static_cast<unsigned long long>(num_extra_channels));
    }
  }
  if (!visitor->ShouldSkip((num_extra_channels > 0 && IsBlendOrAlphaAdd(mode)) ||
                           mode == BlendMode::kMultiply)) {
    VOG_RETURN_IF_ERROR(visitor->Bool(false, &clamp));
  }
  // A full frame in replace mode leaves nothing of the source visible. A partial frame does need
  // it even when replacing, for the area outside the crop.
  if (!visitor->ShouldSkip(mode != BlendMode::kReplace || is_partial_frame)) {
    VOG_RETURN_IF_ERROR(visitor->U32(kFourValues, 0, &source));
  }
  return STATUS_OK;
}

AnimationFrame::AnimationFrame(const CodestreamMetadata* owner) : metadata(owner) {
  InitBundleDefaults(this).IgnoreError();
}

Status AnimationFrame::VisitFields(FieldVisitor* visitor) {
  const bool animated = metadata != nullptr && metadata->image_metadata.have_animation;
  if (!visitor->ShouldSkip(animated)) {
    VOG_RETURN_IF_ERROR(
        visitor->U32(U32Distributions(Val(0), Val(1), Bits(8), Bits(32)), 0, &duration));
  }
  // `animated` is false without metadata, and && then keeps this line from following the null
  // pointer.
  if (!visitor->ShouldSkip(animated && metadata->image_metadata.animation.have_timecodes)) {
    VOG_RETURN_IF_ERROR(visitor->Bits(32, 0, &timecode));
  }
  return STATUS_OK;
}

ChromaSubsampling::ChromaSubsampling() { InitBundleDefaults(this).IgnoreError(); }

Status ChromaSubsampling::VisitFields(FieldVisitor* visitor) {
  for (uint32_t& mode : channel_mode) VOG_RETURN_IF_ERROR(visitor->Bits(2, 0, &mode));
  // Recomputed from zero so that a reused object keeps no older maximum. Modes {1, 0, 0} give 1
  // for both, and modes {2, 0, 0} give 1 and 0.
  max_hshift = 0;
  max_vshift = 0;
  for (uint32_t mode : channel_mode) {
    // Modes are two bits wide; a caller's larger value is refused by the
    // count, and must not index the tables meanwhile.
    if (mode > 3) return VOG_FAILURE("chroma mode %u", mode);
    if (kModeHShift[mode] > max_hshift) max_hshift = kModeHShift[mode];
    if (kModeVShift[mode] > max_vshift) max_vshift = kModeVShift[mode];
  }
  return STATUS_OK;
}

// With modes {1, 0, 0} channel 0 gets 1 - 1 = 0, and channels 1 and 2 get 1 - 0 = 1. The maximum
// dates from the last visit, so a mode changed since then needs another one. c must be below 3.
uint32_t ChromaSubsampling::HShift(size_t c) const {
  return max_hshift - kModeHShift[channel_mode[c] & 3];
}
uint32_t ChromaSubsampling::VShift(size_t c) const {
  return max_vshift - kModeVShift[channel_mode[c] & 3];
}

// Equal shifts are enough, they need not be zero: modes {2, 2, 2} return true. Modes {2, 3, 2}
// return false, because both maxima are 1 and neither mode reaches both.
bool HasNoChromaSubsampling(const ChromaSubsampling& cs) {
  for (uint32_t mode : cs.channel_mode) {
    if (kModeHShift[mode & 3] != cs.max_hshift || kModeVShift[mode & 3] != cs.max_vshift) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// RestorationFilter.

RestorationFilter::RestorationFilter() { InitBundleDefaults(this).IgnoreError(); }

// is_modular has to be set before the visit, since it selects fields: the sharpness table and
// epf_quant_mul belong to VarDCT frames, epf_sigma_for_modular to modular ones.
Status RestorationFilter::VisitFields(FieldVisitor* visitor) {
  bool skip = false;
  VOG_RETURN_IF_ERROR(visitor->VisitAllDefaultFlag(this, &all_default, &skip));
  if (skip) {
    // With the flag set nothing else of the bundle is coded, not even extensions, so the remaining
    // members take their defaults here.
    visitor->ApplyDefaults(this);
    return STATUS_OK;
  }
  VOG_RETURN_IF_ERROR(visitor->Bool(true, &gab));
  if (!visitor->ShouldSkip(gab)) {
    VOG_RETURN_IF_ERROR(visitor->Bool(false, &gab_custom));
  }
  // Each group is visited only when the flag it depends on was itself coded,
  // so that a flag left over from earlier values never adds fields.
  if (!visitor->ShouldSkip(gab && gab_custom)) {
    VOG_RETURN_IF_ERROR(VisitGabWeights(visitor, &gab_x_weight1, &gab_x_weight2));
    VOG_RETURN_IF_ERROR(VisitGabWeights(visitor, &gab_y_weight1, &gab_y_weight2));
    VOG_RETURN_IF_ERROR(VisitGabWeights(visitor, &gab_b_weight1, &gab_b_weight2));
  }
  VOG_RETURN_IF_ERROR(visitor->Bits(2, 2, &epf_iters));
  if (!visitor->ShouldSkip(epf_iters > 0 && !is_modular)) {
    VOG_RETURN_IF_ERROR(visitor->Bool(false, &epf_sharp_custom));
  }
  if (!visitor->ShouldSkip(epf_iters > 0 && !is_modular && epf_sharp_custom)) {
    // The defaults rise evenly from 0 / 7 = 0 to 7 / 7 = 1.
    for (int i = 0; i < 8; ++i) {
      VOG_RETURN_IF_ERROR(visitor->F16(i / 7.0f, &epf_sharp_lut[i]));
    }
  }
  if (!visitor->ShouldSkip(epf_iters > 0)) {
    VOG_RETURN_IF_ERROR(visitor->Bool(false, &epf_weight_custom));
  }
  if (!visitor->ShouldSkip(epf_iters > 0 && epf_weight_custom)) {
    static constexpr float kScales[3] = {40.0f, 5.0f, 3.5f};
    for (int i = 0; i < 3; ++i) {
      VOG_RETURN_IF_ERROR(visitor->F16(kScales[i], &epf_channel_scale[i]));
    }
    VOG_RETURN_IF_ERROR(visitor->F16(0.45f, &epf_pass1_zeroflush));
    VOG_RETURN_IF_ERROR(visitor->F16(0.6f, &epf_pass2_zeroflush));
  }
  if (!visitor->ShouldSkip(epf_iters > 0)) {
    VOG_RETURN_IF_ERROR(visitor->Bool(false, &epf_sigma_custom));
  }
  if (!visitor->ShouldSkip(epf_iters > 0 && epf_sigma_custom && !is_modular)) {
    VOG_RETURN_IF_ERROR(visitor->F16(0.46f, &epf_quant_mul));
  }
  if (!visitor->ShouldSkip(epf_iters > 0 && epf_sigma_custom)) {
    VOG_RETURN_IF_ERROR(visitor->F16(0.9f, &epf_pass0_sigma_scale));
    VOG_RETURN_IF_ERROR(visitor->F16(6.5f, &epf_pass2_sigma_scale));
    VOG_RETURN_IF_ERROR(visitor->F16(0.6666666865348816f, &epf_border_sad_mul));
  }
  if (!visitor->ShouldSkip(epf_iters > 0 && is_modular)) {
    // Unlike the groups above, this value has no custom flag: a modular frame with at least one
    // EPF iteration codes it every time. The check after it also refuses zero and negative values.
    VOG_RETURN_IF_ERROR(visitor->F16(1.0f, &epf_sigma_for_modular));
    if (epf_sigma_for_modular < 1e-8f) return VOG_FAILURE("EPF sigma %g", epf_sigma_for_modular);
  }
  VOG_RETURN_IF_ERROR(visitor->OpenExtensions(&extensions));
  return visitor->CloseExtensions();
}

// ---------------------------------------------------------------------------
// FrameHeader.

FrameHeader::FrameHeader(const CodestreamMetadata* owner)
    : animation_frame(owner), metadata(owner) {
  InitBundleDefaults(this).IgnoreError();
}

uint32_t FrameHeader::DefaultXSize() const {
  if (metadata == nullptr) return 0;
  if (is_preview) return metadata->image_metadata.preview_size.XSize();
  return metadata->xsize();
}

uint32_t FrameHeader::DefaultYSize() const {
  if (metadata == nullptr) return 0;
  if (is_preview) return metadata->image_metadata.preview_size.YSize();
  return metadata->ysize();
}

uint32_t FrameHeader::CodedDuration() const {
  // Without animation the duration is not coded, so whatever the member holds
  // must not steer which fields follow.
  const bool animated = metadata != nullptr && metadata->image_metadata.have_animation;
  return animated ? animation_frame.duration : 0;
}

bool FrameHeader::CanBeReferenced() const {
  return !is_last && frame_type != FrameType::kLfFrame &&
         (CodedDuration() == 0 || save_as_reference != 0);
}

// A frame is partial when some image pixel lies outside it. For an image 100 wide, x0 = -10 with
// width 120 ends at 110 and covers it, while x0 = 0 with width 50 does not. The sums use 64 bits
// because an origin plus a 32-bit size can leave the 32-bit range.
bool FrameHeader::IsPartialFrame() const {
  if (!custom_size_or_origin) return false;
  if (frame_type != FrameType::kRegular && frame_type != FrameType::kSkipProgressive) {
    return false;
  }
  const int64_t xs = DefaultXSize();
  const int64_t ys = DefaultYSize();
  const bool covers = x0 <= 0 && y0 <= 0 && int64_t{x0} + frame_xsize >= xs &&
                      int64_t{y0} + frame_ysize >= ys;
  return !covers;
}

// Metadata shapes the layout: it decides on the colour transform bit, the number of extra channel
// entries and the animation fields. A null pointer acts like an XYB image without extra channels
// or animation.
Status FrameHeader::VisitFields(FieldVisitor* visitor) {
  bool skip = false;
  VOG_RETURN_IF_ERROR(visitor->VisitAllDefaultFlag(this, &all_default, &skip));
  if (skip) {
    visitor->ApplyDefaults(this);
    return STATUS_OK;
  }
  uint32_t raw_type = static_cast<uint32_t>(frame_type);
  VOG_RETURN_IF_ERROR(visitor->U32(kFourValues, 0, &raw_type));
  if (raw_type > 3) return VOG_FAILURE("frame type %u", raw_type);
  frame_type = static_cast<FrameType>(raw_type);
  if (visitor->IsDecoding() && is_preview && frame_type != FrameType::kRegular) {
    return VOG_FAILURE("preview frame of type %u", raw_type);
  }
  const bool regular_or_skip = frame_type == FrameType::kRegular ||
                               frame_type == FrameType::kSkipProgressive;
  bool modular = encoding == FrameEncoding::kModular;
  VOG_RETURN_IF_ERROR(visitor->Bool(false, &modular));
  encoding = modular ? FrameEncoding::kModular : FrameEncoding::kVarDct;
  VOG_RETURN_IF_ERROR(visitor->U64(0, &flags));

  if (metadata != nullptr && !metadata->image_metadata.xyb_encoded) {
    bool ycbcr = colour_transform == ColourTransform::kYCbCr;
    VOG_RETURN_IF_ERROR(visitor->Bool(false, &ycbcr));
    colour_transform = ycbcr ? ColourTransform::kYCbCr : ColourTransform::kNone;
  } else {
    // XYB images imply the transform and spend no bit on it. Overwriting the member makes the
    // conditions further down see the same value in writer and reader, whatever the caller had
    // set.
    colour_transform = ColourTransform::kXyb;
  }

  // Chroma subsampling and upsampling both depend on this flag, so `flags` has to be visited
  // before either.
  const bool own_lf = (flags & kFrameFlagUseLfFrame) == 0;
  if (!visitor->ShouldSkip(own_lf && colour_transform == ColourTransform::kYCbCr)) {
    VOG_RETURN_IF_ERROR(visitor->VisitChild(&chroma_subsampling));
  }
  const size_t num_extra =
      metadata != nullptr ? metadata->image_metadata.extra_channel_info.size() : 0;
  if (visitor->ShouldSkip(own_lf)) {
    // Frames that take their LF image from an LF frame code no upsampling:
    // the frame and every extra channel are at full resolution (a header
    // object used before must not keep a stale per-channel list, and the
    // channels' readers need one entry each).
    if (visitor->IsDecoding()) {
      upsampling = 1;
      extra_channel_upsampling.assign(num_extra, 1);
    }
  } else {
    VOG_RETURN_IF_ERROR(visitor->U32(kUpsampling, 1, &upsampling));
    if (num_extra > 0) {
      extra_channel_upsampling.resize(num_extra, 1);
      for (size_t i = 0; i < num_extra; ++i) {
        // An upsampling of 8 at dim_shift 2 is coded as 8 >> 2 = 2 and restored as 2 << 2 = 8. A
        // coded 4 would become 16, which is above the limit of 8. The mask keeps the shift within
        // 0..3.
        const uint32_t dim_shift = metadata->image_metadata.extra_channel_info[i].dim_shift & 3;
        // Coded relative to the channel's own resolution.
        uint32_t coded = extra_channel_upsampling[i] >> dim_shift;
        VOG_RETURN_IF_ERROR(visitor->U32(kUpsampling, 1, &coded));
        extra_channel_upsampling[i] = coded << dim_shift;
        if (extra_channel_upsampling[i] < upsampling || extra_channel_upsampling[i] > 8) {
          return VOG_FAILURE("extra channel upsampling %u", extra_channel_upsampling[i]);
        }
      }
    } else {
      extra_channel_upsampling.clear();
    }
  }

  if (!visitor->ShouldSkip(modular)) {
    VOG_RETURN_IF_ERROR(visitor->Bits(2, 1, &group_size_shift));
  }
  if (encoding == FrameEncoding::kVarDct && colour_transform == ColourTransform::kXyb) {
    VOG_RETURN_IF_ERROR(visitor->Bits(3, 3, &x_qm_scale));
    VOG_RETURN_IF_ERROR(visitor->Bits(3, 2, &b_qm_scale));
  } else {
    // Other frames code no scales and get 2 for both, although the coded default of x_qm_scale is
    // 3.
    x_qm_scale = 2;
    b_qm_scale = 2;
  }
  if (!visitor->ShouldSkip(frame_type != FrameType::kReferenceOnly)) {
    VOG_RETURN_IF_ERROR(visitor->VisitChild(&passes));
  }
  if (frame_type == FrameType::kLfFrame) {
    VOG_RETURN_IF_ERROR(
        visitor->U32(U32Distributions(Val(1), Val(2), Val(3), Val(4)), 1, &lf_level));
  } else {
    // FrameGridFromHeader divides the size when the level is above 0, so a leftover level would
    // shrink an ordinary frame.
    lf_level = 0;
  }

  if (!visitor->ShouldSkip(frame_type != FrameType::kLfFrame)) {
    VOG_RETURN_IF_ERROR(visitor->Bool(false, &custom_size_or_origin));
    if (!visitor->ShouldSkip(custom_size_or_origin && regular_or_skip)) {
      // PackSigned interleaves the signs, -5 becoming 9 and 3 becoming 6, so small offsets in
      // either direction fit the 8-bit form. Reference-only frames can carry a size but code no
      // origin.
      uint32_t ux = PackSigned(x0);
      VOG_RETURN_IF_ERROR(visitor->U32(kFrameCoordinate, 0, &ux));
      x0 = UnpackSigned(ux);
      uint32_t uy = PackSigned(y0);
      VOG_RETURN_IF_ERROR(visitor->U32(kFrameCoordinate, 0, &uy));
      y0 = UnpackSigned(uy);
    }
    if (!visitor->ShouldSkip(custom_size_or_origin)) {
      VOG_RETURN_IF_ERROR(visitor->U32(kFrameCoordinate, 0, &frame_xsize));
      VOG_RETURN_IF_ERROR(visitor->U32(kFrameCoordinate, 0, &frame_ysize));
      // The flag is tested again because 0 is the normal default size of a frame without a crop.
      if (custom_size_or_origin && (frame_xsize == 0 || frame_ysize == 0)) {
        return VOG_FAILURE("empty frame crop");
      }
    }
  }

  if (regular_or_skip) {
    // Needs the crop fields above, and must reach each BlendingInfo before its visit because it
    // decides whether `source` is coded.
    const bool partial = IsPartialFrame();
    blending_info.num_extra_channels = num_extra;
    blending_info.is_partial_frame = partial;
    VOG_RETURN_IF_ERROR(visitor->VisitChild(&blending_info));
    // The stream holds no count here: the metadata gives it, and surplus entries of a reused
    // header are dropped.
    extra_channel_blending_info.resize(num_extra);
    for (BlendingInfo& info : extra_channel_blending_info) {
      info.num_extra_channels = num_extra;
      info.is_partial_frame = partial;
      VOG_RETURN_IF_ERROR(visitor->VisitChild(&info));
    }
    animation_frame.metadata = metadata;
    if (!visitor->ShouldSkip(metadata != nullptr &&
                             metadata->image_metadata.have_animation)) {
      VOG_RETURN_IF_ERROR(visitor->VisitChild(&animation_frame));
    }
    VOG_RETURN_IF_ERROR(visitor->Bool(true, &is_last));
  } else {
    // LF and reference-only frames do not code this bit. A leftover true would stop a
    // reference-only frame from coding its slot just below.
    is_last = false;
  }

  if (!visitor->ShouldSkip(frame_type != FrameType::kLfFrame && !is_last)) {
    VOG_RETURN_IF_ERROR(visitor->U32(kFourValues, 0, &save_as_reference));
  }

  if (frame_type == FrameType::kLfFrame) {
    save_before_colour_transform = true;
  } else if (frame_type == FrameType::kReferenceOnly) {
    VOG_RETURN_IF_ERROR(visitor->Bool(true, &save_before_colour_transform));
    if (!save_before_colour_transform) {
      if (metadata == nullptr) return VOG_FAILURE("reference frame header without metadata");
      const uint32_t width = custom_size_or_origin ? frame_xsize : metadata->xsize();
      const uint32_t height = custom_size_or_origin ? frame_ysize : metadata->ysize();
      // A reference saved after the colour transform must span the whole image: for a 64×64 image,
      // a 32×64 crop is refused.
      if (width < metadata->xsize() || height < metadata->ysize() || x0 != 0 || y0 != 0) {
        return VOG_FAILURE("cropped reference frame saved after the colour transform");
      }
    }
  } else {
    // The terms of CanBeReferenced without its LF test, which this branch has already settled.
    const bool referable = !is_last && (CodedDuration() == 0 || save_as_reference != 0);
    if (!visitor->ShouldSkip(referable && blending_info.mode == BlendMode::kReplace &&
                             !IsPartialFrame())) {
      VOG_RETURN_IF_ERROR(visitor->Bool(false, &save_before_colour_transform));
    }
  }

  VOG_RETURN_IF_ERROR(VisitNameField(visitor, &name));
  // Has to precede the visit, or a modular frame would be given the filter fields of a VarDCT
  // frame.
  restoration_filter.is_modular = modular;
  VOG_RETURN_IF_ERROR(visitor->VisitChild(&restoration_filter));

  if (visitor->IsDecoding() && is_preview) {
    // Checked this late because the colour channels and each extra channel have their own mode. A
    // header with all_default set has returned long before.
    bool blends = blending_info.mode != BlendMode::kReplace;
    for (const BlendingInfo& info : extra_channel_blending_info) {
      if (info.mode != BlendMode::kReplace) blends = true;
    }
    if (blends || custom_size_or_origin) return VOG_FAILURE("preview frame blends or crops");
  }
  VOG_RETURN_IF_ERROR(visitor->OpenExtensions(&extensions));
  return visitor->CloseExtensions();
}

Status ReadFrameHeader(BitReader* reader, FrameHeader* header) {
  return ReadBundle(reader, header);
}

}  // namespace vog
