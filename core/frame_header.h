// SPDX-License-Identifier: BSD-3-Clause
// The header at the start of every frame and its nested bundles: passes,
// blending, animation timing, chroma subsampling and restoration filters.
#ifndef CORE_FRAME_HEADER_H_
#define CORE_FRAME_HEADER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "core/bit_reader.h"
#include "core/fields.h"
#include "core/image_headers.h"
#include "core/status.h"

namespace vog {

enum class FrameType : uint32_t {
  kRegular = 0,
  // Holds the LF image of later frames.
  kLfFrame = 1,
  kReferenceOnly = 2,
  kSkipProgressive = 3,
};

enum class FrameEncoding : uint32_t { kVarDct = 0, kModular = 1 };

enum class ColourTransform : uint32_t { kXyb = 0, kNone = 1, kYCbCr = 2 };

enum class BlendMode : uint32_t {
  kReplace = 0,
  kAdd = 1,
  kBlend = 2,
  kAlphaWeightedAdd = 3,
  kMultiply = 4,
};

// Bits of FrameHeader::flags.
inline constexpr uint64_t kFrameFlagNoise = 1;
inline constexpr uint64_t kFrameFlagPatches = 2;
inline constexpr uint64_t kFrameFlagSplines = 16;
inline constexpr uint64_t kFrameFlagUseLfFrame = 32;
inline constexpr uint64_t kFrameFlagSkipAdaptiveLfSmoothing = 128;

// The progressive passes of a frame and the resolutions they complete.
class Passes : public HeaderBundle {
 public:
  static constexpr uint32_t kMaxPasses = 11;
  static constexpr uint32_t kMaxDownsample = 4;

  Passes();
  Status VisitFields(FieldVisitor* visitor) override;

  uint32_t num_passes = 0;
  uint32_t num_downsample = 0;
  uint32_t shift[kMaxPasses] = {};
  // Decreasing factors, each complete after pass last_pass[i].
  uint32_t downsample[kMaxDownsample] = {};
  uint32_t last_pass[kMaxDownsample] = {};
};

// The range of coefficient shifts pass `pass` decodes.
void PassDownsamplingShifts(const Passes& passes, uint32_t pass, int* min_shift, int* max_shift);

class BlendingInfo : public HeaderBundle {
 public:
  BlendingInfo();
  Status VisitFields(FieldVisitor* visitor) override;

  BlendMode mode;
  uint32_t alpha_channel = 0;
  bool clamp = false;
  // The reference slot blended onto.
  uint32_t source = 0;
  // Not coded: set by the frame header before each visit.
  uint64_t num_extra_channels = 0;
  bool is_partial_frame = false;
};

class AnimationFrame : public HeaderBundle {
 public:
  explicit AnimationFrame(const CodestreamMetadata* metadata = nullptr);
  Status VisitFields(FieldVisitor* visitor) override;

  // In ticks of the animation header.
  uint32_t duration = 0;
  uint32_t timecode = 0;
  // Not coded.
  const CodestreamMetadata* metadata;
};

class ChromaSubsampling : public HeaderBundle {
 public:
  ChromaSubsampling();
  Status VisitFields(FieldVisitor* visitor) override;

  // Shifts of channel c relative to the largest ones (0 or 1).
  uint32_t HShift(size_t c) const;
  uint32_t VShift(size_t c) const;

  // 0: none, 1: both directions, 2: horizontal, 3: vertical.
  uint32_t channel_mode[3] = {};
  // Derived after every visit.
  uint32_t max_hshift = 0;
  uint32_t max_vshift = 0;
};

// True when every channel has the same resolution.
bool HasNoChromaSubsampling(const ChromaSubsampling& cs);

class RestorationFilter : public HeaderBundle {
 public:
  RestorationFilter();
  Status VisitFields(FieldVisitor* visitor) override;

  bool all_default = false;
  bool gab = false;
  bool gab_custom = false;
  float gab_x_weight1 = 0;
  float gab_x_weight2 = 0;
  float gab_y_weight1 = 0;
  float gab_y_weight2 = 0;
  float gab_b_weight1 = 0;
  float gab_b_weight2 = 0;
  uint32_t epf_iters = 0;
  bool epf_sharp_custom = false;
  float epf_sharp_lut[8] = {};
  bool epf_weight_custom = false;
  float epf_channel_scale[3] = {};
  float epf_pass1_zeroflush = 0;
  float epf_pass2_zeroflush = 0;
  bool epf_sigma_custom = false;
  float epf_quant_mul = 0;
  float epf_pass0_sigma_scale = 0;
  float epf_pass2_sigma_scale = 0;
  float epf_border_sad_mul = 0;
  float epf_sigma_for_modular = 0;
  uint64_t extensions = 0;
  // Not coded: set from the frame's encoding.
  bool is_modular = false;
};

class FrameHeader : public HeaderBundle {
 public:
  explicit FrameHeader(const CodestreamMetadata* metadata = nullptr);
  Status VisitFields(FieldVisitor* visitor) override;

  // The size of the image (of the preview for the preview frame); 0 without
  // metadata.
  uint32_t DefaultXSize() const;
  uint32_t DefaultYSize() const;
  // A frame kept in reference slot save_as_reference at its end: not the
  // last frame, not an LF frame, and duration 0 or a slot other than 0.
  bool CanBeReferenced() const;
  // The animation duration as coded: 0 when the image has no animation.
  uint32_t CodedDuration() const;
  bool IsModular() const { return encoding == FrameEncoding::kModular; }

  bool all_default = false;
  FrameType frame_type;
  FrameEncoding encoding;
  uint64_t flags = 0;
  ColourTransform colour_transform;
  ChromaSubsampling chroma_subsampling;
  uint32_t upsampling = 0;
  std::vector<uint32_t> extra_channel_upsampling;
  uint32_t group_size_shift = 0;
  uint32_t x_qm_scale = 0;
  uint32_t b_qm_scale = 0;
  Passes passes;
  uint32_t lf_level = 0;
  bool custom_size_or_origin = false;
  int32_t x0 = 0;
  int32_t y0 = 0;
  uint32_t frame_xsize = 0;
  uint32_t frame_ysize = 0;
  BlendingInfo blending_info;
  std::vector<BlendingInfo> extra_channel_blending_info;
  AnimationFrame animation_frame;
  bool is_last = false;
  uint32_t save_as_reference = 0;
  bool save_before_colour_transform = false;
  std::string name;
  RestorationFilter restoration_filter;
  uint64_t extensions = 0;

  // Not coded: set by the owner before every visit.
  const CodestreamMetadata* metadata;
  bool is_preview = false;

 private:
  bool IsPartialFrame() const;
};

Status ReadFrameHeader(BitReader* reader, FrameHeader* header);

}  // namespace vog

#endif  // CORE_FRAME_HEADER_H_
