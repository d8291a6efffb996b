// SPDX-License-Identifier: BSD-3-Clause
// The frame header of a frame to encode.
#include "encoder_api/frame_header_builder.h"

#include <algorithm>

#include "encoder_api/progressive_passes.h"

namespace vog {
namespace {

// Turns compression parameters, a pass layout and the queue's frame information into a filled
// FrameHeader, checking values as it goes. BuildFrameHeader drives the work: it takes the noise
// flag from AsksForNoise, the filter strength from ChooseEpfIterations and the blending records
// from BlendingFrom. The header must already be bound to its metadata, which supplies the
// extra-channel count. BlendingFrom casts the mode unchecked, so its callers first refuse modes
// above 4. No state is kept between calls, but a failure leaves the header partly written.
BlendingInfo BlendingFrom(const VogBlendInfo& blend) {
  BlendingInfo info;
  info.mode = static_cast<BlendMode>(blend.blend_mode);
  info.source = blend.source;
  info.alpha_channel = blend.alpha;
  info.clamp = blend.clamp != 0;
  return info;
}

// Zero and negative factors are refused too, which BuildFrameHeader relies on when it divides by
// the factor and casts it to unsigned.
bool IsResamplingFactor(int32_t f) { return f == 1 || f == 2 || f == 4 || f == 8; }

// Manual noise counts as a curve only with exactly 8 values; a list of any other length is ignored
// here.
bool NoiseCurveGiven(const CompressionParams& params) {
  return params.photon_noise_iso > 0.0f || params.manual_noise.size() == 8;
}

}  // namespace

// A given curve wins over the option: `noise` 0 with a photon-noise amount of 100 still returns
// true, while `noise` 0 alone switches off the automatic choice.
bool AsksForNoise(const CompressionParams& params) {
  // Asked for, or automatic at the largest distances.
  if (params.noise == 1 || NoiseCurveGiven(params)) return true;
  return params.noise == -1 && params.distance >= 99.0f;
}

// An option of 0 or more overrides everything else, modular coding and switched-off perceptual
// tools included, and is capped at 3, so 5 gives 3. Otherwise a VarDCT frame at distance 2.0 gets
// 2 iterations at decoding speed 0 and 1 at speed 2.
uint32_t ChooseEpfIterations(const CompressionParams& params, bool vardct) {
  if (params.epf_iterations >= 0) return static_cast<uint32_t>(std::min(params.epf_iterations, 3));
  if (params.perceptual_tools_off || !vardct || params.decoding_speed >= 3) return 0;
  // One iteration per threshold the distance reaches; decoding speed 2 skips
  // the first.
  uint32_t iterations = 0;
  if (params.decoding_speed < 2 && params.distance >= 0.7f) ++iterations;
  if (params.distance >= 1.5f) ++iterations;
  if (params.distance >= 4.0f) ++iterations;
  return iterations;
}

// Fields set only under a condition, such as the size of a DC frame or the modular sigma, keep
// what the header held before. A caller that reuses a header has to allow for that.
Status BuildFrameHeader(uint64_t xsize, uint64_t ysize, const CompressionParams& params,
                        const PassLayout& layout, const FrameEncodeInfo& info,
                        FrameHeader* header) {
  FrameHeader& fh = *header;
  const CodestreamMetadata& metadata = *fh.metadata;
  const size_t num_extra = metadata.image_metadata.extra_channel_info.size();
  fh.frame_type = info.frame_type;
  fh.is_last = info.is_last;
  fh.is_preview = info.is_preview;
  fh.save_before_colour_transform = info.save_before_colour_transform;
  fh.name = info.name;
  VOG_RETURN_IF_ERROR(WritePassLayoutToHeader(layout, &fh.passes));

  // Coding and colour transform: XYB, none, or YCbCr for VarDCT frames and
  // for the DC frames that hold their DC.
  if (params.colour_transform < 0 || params.colour_transform > 2 ||
      (params.colour_transform == 2 && params.modular &&
       info.frame_type != FrameType::kLfFrame)) {
    return VOG_FAILURE("colour transform %d for a %s frame from pixels", params.colour_transform,
                       params.modular ? "modular" : "VarDCT");
  }
  // The range check above makes this cast valid: only 0, 1 and 2 get here.
  fh.colour_transform = static_cast<ColourTransform>(params.colour_transform);
  fh.chroma_subsampling = ChromaSubsampling();
  if (params.modular) {
    fh.encoding = FrameEncoding::kModular;
    const int32_t shift = params.modular_group_size_shift;
    if (shift > 3) return VOG_FAILURE("group size shift %d", shift);
    // A negative shift means automatic: a 400 × 300 frame gets 2, a 401 × 300 frame gets 1.
    fh.group_size_shift = shift >= 0 ? static_cast<uint32_t>(shift)
                                     : (xsize <= 400 && ysize <= 400 ? 2u : 1u);
  } else {
    fh.encoding = FrameEncoding::kVarDct;
    fh.group_size_shift = 1;
  }

  // Modular frames take noise only from a curve that is given.
  const bool dc_frame = !params.modular && params.progressive_dc > 0;
  // This assignment drops flags from an earlier use of the header, so flags that others add must
  // be set after this call.
  fh.flags = (AsksForNoise(params) ? kFrameFlagNoise : 0) | (dc_frame ? kFrameFlagUseLfFrame : 0);
  if (params.modular && !NoiseCurveGiven(params)) fh.flags &= ~kFrameFlagNoise;

  // Restoration filters. The smoothing is on by default for VarDCT frames
  // up to speed tier 5 at distances above 0.5 (the lossy path sharpens the
  // image ahead of it); the option forces it either way.
  bool gab = !params.modular && params.speed_tier <= 5 && params.decoding_speed <= 3 &&
             params.distance > 0.5f && !params.perceptual_tools_off;
  // -1 keeps the default, 1 forces smoothing on, even for modular frames, and other values force
  // it off.
  if (params.gaborish != -1) gab = params.gaborish == 1;
  fh.restoration_filter.all_default = false;
  fh.restoration_filter.gab = gab;
  fh.restoration_filter.gab_custom = false;
  fh.restoration_filter.epf_iters = ChooseEpfIterations(params, !params.modular);
  if (params.modular && !(params.epf_iterations == -1 && params.perceptual_tools_off)) {
    // Lossy modular frames filter as strongly as their distance asks.
    if (!params.IsLossless()) {
      // Distance 0.5 gives a sigma of 1.0 and distance 3.0 gives 3.0. Lossless frames skip this
      // and keep the header's value.
      fh.restoration_filter.epf_sigma_for_modular = std::max(params.distance, 1.0f);
    }
    // Comes after the distance rule so that the lossy palette overrides it: at distance 3.0 the
    // sigma goes back to 1.0.
    if (params.lossy_palette) fh.restoration_filter.epf_sigma_for_modular = 1.0f;
  }

  if (info.dc_level >= 3) return VOG_FAILURE("DC level %u", info.dc_level);
  fh.lf_level = info.dc_level;

  // Looks at `progressive_dc` alone, so a modular frame with it set must also have both factors at
  // 1, although it gets no DC-frame flag.
  if (params.progressive_dc < 1) {
    if (!IsResamplingFactor(params.resampling)) {
      return VOG_FAILURE("resampling %d", params.resampling);
    }
  } else if (params.resampling != 1 || params.ec_resampling != 1) {
    return VOG_FAILURE("resampling with DC frames");
  }
  if (!IsResamplingFactor(params.ec_resampling)) {
    return VOG_FAILURE("extra-channel resampling %d", params.ec_resampling);
  }

  // DC frames skip this block, so neither a crop origin nor a size is written for them.
  if (fh.frame_type != FrameType::kLfFrame) {
    fh.x0 = info.crop_x0;
    fh.y0 = info.crop_y0;
    // Input that is already downsampled is recorded at its full size: 500 pixels at resampling 2
    // become a frame width of 1000.
    const uint64_t factor =
        params.already_downsampled ? static_cast<uint64_t>(params.resampling) : 1;
    // Dividing the limit instead of multiplying the size avoids overflow in the check, and makes
    // the casts below lossless.
    if (xsize > UINT32_MAX / factor || ysize > UINT32_MAX / factor) {
      return VOG_FAILURE("frame too large");
    }
    fh.frame_xsize = static_cast<uint32_t>(xsize * factor);
    fh.frame_ysize = static_cast<uint32_t>(ysize * factor);
    // Needs the sizes just stored. A 100 × 100 frame of a 200 × 200 image is custom even at origin
    // 0, 0.
    fh.custom_size_or_origin = info.crop_x0 != 0 || info.crop_y0 != 0 ||
                               fh.frame_xsize != fh.DefaultXSize() ||
                               fh.frame_ysize != fh.DefaultYSize();
  }
  fh.upsampling = static_cast<uint32_t>(params.resampling);
  fh.extra_channel_upsampling.assign(num_extra, static_cast<uint32_t>(params.ec_resampling));
  if (info.save_as_reference > 3) return VOG_FAILURE("reference slot %u", info.save_as_reference);
  fh.save_as_reference = info.save_as_reference;

  VogBlendInfo blend = {};
  blend.blend_mode = info.blend_mode;
  blend.source = info.blend_source;
  blend.alpha = info.blend_alpha_channel;
  blend.clamp = info.blend_clamp;
  if (blend.blend_mode > 4) return VOG_FAILURE("blend mode %u", blend.blend_mode);
  // Without extra channels there is nothing to index, so the alpha value is not checked.
  if (num_extra > 0 && blend.alpha >= num_extra) {
    return VOG_FAILURE("blending alpha channel %u of %zu", blend.alpha, num_extra);
  }
  fh.blending_info = BlendingFrom(blend);
  // Emptied first so that a reused header does not collect entries from the previous frame.
  fh.extra_channel_blending_info.clear();
  for (size_t e = 0; e < num_extra; ++e) {
    // Extra channels without an entry of their own take the frame's blending: with 1 entry and 3
    // channels, channels 1 and 2 use `blend`. Entries beyond the channel count are ignored.
    const VogBlendInfo& ec =
        e < info.extra_channel_blend.size() ? info.extra_channel_blend[e] : blend;
    if (ec.blend_mode > 4) return VOG_FAILURE("blend mode %u", ec.blend_mode);
    fh.extra_channel_blending_info.push_back(BlendingFrom(ec));
  }
  fh.animation_frame.duration = info.duration;
  fh.animation_frame.timecode = info.timecode;
  return STATUS_OK;
}

}  // namespace vog
