// SPDX-License-Identifier: BSD-3-Clause
// The global image of the modular encoder: the frame's (or chunk's) samples
// as integer channels, the global transforms (palettes, colour transform,
// channel permutation, squeeze) and the quantisation of lossy modular coding.
#include <math.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "decode/modular_image.h"
#include "decode/modular_transform.h"
#include "decode/squeeze.h"
#include "encode_entropy/forward_transforms.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encode_entropy/sample_to_integer.h"
#include "encode_entropy/transform_trials.h"

namespace vog {
namespace {

// Weight of the inverse gaborish filter applied before modular coding.
constexpr float kInverseGaborishWeight = 0.9908511f;
constexpr int32_t kYCoCgType = 6;
// The reversible colour transforms that only permute channels: the first
// two of three swapped, and three rotated by one (the third first).
constexpr uint32_t kSwapTwoType = 28;
constexpr uint32_t kRotateThreeType = 14;

// Quantisation steps of lossy modular coding by shift index.
constexpr float kLumaSteps[16] = {163.84f, 81.92f, 40.96f, 20.48f, 10.24f, 5.12f, 2.56f, 1.28f,
                                  0.64f,   0.32f,  0.16f,  0.08f,  0.04f,  0.02f, 0.01f, 0.005f};
constexpr float kChromaSteps[16] = {1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1, 0.5f,
                                    0.5f, 0.5f, 0.5f, 0.5f};
constexpr float kXybBSteps[16] = {2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1, 0.5f,
                                  0.5f, 0.5f, 0.5f};
// What the tables are multiplied by outside XYB.
constexpr float kLumaFactor = 0.35f * 1.1f;
constexpr float kChromaFactor = 0.35f;
// The largest residual multiplier an MA tree leaf holds.
constexpr int64_t kMaxResidualMultiplier = INT32_MAX;

uint32_t CeilLog2(uint32_t v) { return v <= 1 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(v - 1)); }

uint64_t DivCeil(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Rows of float samples converted at a time when they come from a row
// source: a strip of them is all the float storage a channel needs.
constexpr uint64_t kSampleStripRows = 64;

// Converts rows `first_row` .. `first_row + rows` of `channel` from `source`
// starting at (sx, sy), one row per task.
Status ConvertRows(const ImagePlane& source, uint64_t sx, uint64_t sy, uint64_t first_row,
                   uint64_t rows, const SampleCoding& coding, ModularChannel* channel,
                   const ParallelRunnerHandle* pool) {
  if (source.element_size() != sizeof(float) || sx + channel->w > source.xsize() ||
      sy + rows > source.ysize()) {
    return VOG_FAILURE("sample plane smaller than its channel");
  }
  const bool round = coding.is_float && coding.round_floats;
  return RunTasksOrInline(
      pool, static_cast<uint32_t>(rows), [](size_t) -> Status { return STATUS_OK; },
      [&](uint32_t y, size_t) -> Status {
        const float* row = source.Row<float>(sy + y) + sx;
        const size_t count = static_cast<size_t>(channel->w);
        std::vector<float> rounded;
        if (round) {
          rounded.assign(row, row + count);
          RoundRowToFloatFormat(rounded.data(), count, coding.bits, coding.exponent_bits);
          row = rounded.data();
        }
        return ConvertRowToInteger(row, channel->Row(first_row + y), count, coding.bits,
                                   coding.exponent_bits, coding.is_float, coding.factor);
      });
}

// Fills `channel` with colour channel `c` of the input (extra channel `c`
// when `extra` is set) starting at (sx, sy): from its plane, or a strip of
// rows at a time from its row source.
Status FillChannel(const ModularFrameInput& input, bool extra, size_t c, uint64_t sx, uint64_t sy,
                   const SampleCoding& coding, const VogMemoryManager* manager,
                   ModularChannel* channel, const ParallelRunnerHandle* pool) {
  if (channel->w == 0 || channel->h == 0) return STATUS_OK;
  if (input.sample_rows == nullptr) {
    if (extra ? c >= input.extra_channels.size() || input.extra_channels[c] == nullptr
              : input.colour == nullptr) {
      return VOG_FAILURE("no samples for channel %zu", c);
    }
    const ImagePlane& source = extra ? *input.extra_channels[c] : input.colour->Plane(c);
    return ConvertRows(source, sx, sy, 0, channel->h, coding, channel, pool);
  }
  ImagePlane strip;
  for (uint64_t y0 = 0; y0 < channel->h; y0 += kSampleStripRows) {
    const uint64_t rows = std::min<uint64_t>(kSampleStripRows, channel->h - y0);
    if (strip.ysize() != rows) {
      strip = ImagePlane();
      VOG_ASSIGN_OR_RETURN(strip, CreateFloatPlane(manager, channel->w, rows));
    }
    VOG_RETURN_IF_ERROR(input.sample_rows->Read(extra, c, sx, sy + y0, &strip, pool));
    VOG_RETURN_IF_ERROR(ConvertRows(strip, 0, 0, y0, rows, coding, channel, pool));
  }
  return STATUS_OK;
}

// The steps that build the global image of one frame or chunk, in the
// order BuildGlobalImage runs them, with what they share: the channel
// layout, the running bit depth that the transforms may grow, and whether
// the chunk is read band by band (then the image holds only the channels'
// sizes and the transform list; the samples are read as the streams are
// cut).
class GlobalImageBuilder {
 public:
  GlobalImageBuilder(ModularStreamEncoder* encoder, const ModularFrameInput& input,
                     const ParallelRunnerHandle* pool)
      : enc_(*encoder),
        params_(encoder->params),
        input_(input),
        header_(*input.header),
        metadata_(*input.metadata),
        chunk_(input.chunk_grid),
        pool_(pool),
        modular_(input.modular),
        xyb_(params_.colour_transform == 0),
        lossless_(params_.IsLossless()),
        tier_(params_.speed_tier),
        bit_depth_(metadata_.bit_depth.bits_per_sample),
        num_extra_(metadata_.num_extra_channels) {
    for (size_t e = 0; e < num_extra_; ++e) exact_extra_.push_back(params_.ExtraChannelIsExact(e));
  }

  bool lossless() const { return lossless_; }
  const LossyChannelLayout& lossy_layout() const { return layout_; }

  Status CheckInput() const {
    if (metadata_.extra_channel_info.size() < num_extra_ ||
        (input_.sample_rows == nullptr && input_.extra_channels.size() < num_extra_)) {
      return VOG_FAILURE("%zu extra channels without their planes or information", num_extra_);
    }
    return STATUS_OK;
  }

  // The lossy tools that change the colour planes before they are read:
  // inverse gaborish, then the patch search.
  Status PreprocessColour() {
    if (!modular_ || enc_.chunked) return STATUS_OK;
    if (input_.colour == nullptr && input_.sample_rows == nullptr) {
      return VOG_FAILURE("modular frame without colour planes");
    }
    if (input_.colour == nullptr && (header_.restoration_filter.gab || input_.tools != nullptr)) {
      return VOG_FAILURE("the lossy tools need whole colour planes");
    }
    if (header_.restoration_filter.gab) {
      if (input_.tools == nullptr) return VOG_FAILURE("gaborish needs the lossy tools");
      VOG_RETURN_IF_ERROR(
          input_.tools->ApplyInverseGaborish(input_.colour, kInverseGaborishWeight));
    }
    if (ModularFrameSearchesPatches(params_, bit_depth_)) {
      if (input_.tools != nullptr) {
        VOG_RETURN_IF_ERROR(input_.tools->FindAndSubtractPatches(input_.colour, xyb_));
      } else if (params_.patches == 1) {
        return VOG_FAILURE("patches were asked for without the lossy tools");
      }
    }
    return STATUS_OK;
  }

  // The channel count, the sample checks and the empty image of the chunk's
  // size; decides whether the chunk is read band by band.
  Status ConstructImage() {
    const bool grey = metadata_.colour_encoding.IsGrey();
    colour_channels_ = !modular_ ? 0 : (params_.colour_transform == 1 && grey ? 1 : 3);
    channel_count_ = colour_channels_ + num_extra_;
    float_samples_ = metadata_.bit_depth.floating_point_sample && !xyb_;
    if (modular_ && !xyb_ && (bit_depth_ > 32 || (bit_depth_ == 32 && !float_samples_))) {
      return VOG_FAILURE("%u-bit samples", bit_depth_);
    }
    max_bit_depth_ = modular_ ? static_cast<int32_t>(bit_depth_) + (float_samples_ ? 0 : 1) : 0;
    bit_depth_limit_ = params_.level == 5 ? 16 : 32;

    layout_.initial_channels = channel_count_;
    VOG_ASSIGN_OR_RETURN(global_,
                         ModularImage::Construct(enc_.memory_manager, chunk_.xsize, chunk_.ysize,
                                                 static_cast<int32_t>(bit_depth_), 0));
    global_.channels.reserve(channel_count_);
    ChooseBands();
    return STATUS_OK;
  }

  // The colour channels (modular frames): scaled for XYB, or at the image's
  // bit depth.
  Status AddColourChannels() {
    if (!modular_) return STATUS_OK;
    if (xyb_) VOG_RETURN_IF_ERROR(ScaleForXyb());
    RoundChangedFloatColour();
    for (size_t c = 0; c < colour_channels_; ++c) {
      const uint32_t hshift = header_.chroma_subsampling.HShift(c);
      const uint32_t vshift = header_.chroma_subsampling.VShift(c);
      VOG_ASSIGN_OR_RETURN(
          ModularChannel channel,
          NewChannel(DivCeil(chunk_.xsize, uint64_t{1} << hshift),
                     DivCeil(chunk_.ysize, uint64_t{1} << vshift), static_cast<int32_t>(hshift),
                     static_cast<int32_t>(vshift)));
      global_.channels.push_back(std::move(channel));
    }
    for (size_t c = 0; c < colour_channels_; ++c) {
      // With XYB the channels hold Y, X and B - Y.
      const size_t target = xyb_ && c < 2 ? 1 - c : c;
      ModularChannel* channel = &global_.channels[target];
      const uint64_t sx = input_.x0 >> channel->hshift, sy = input_.y0 >> channel->vshift;
      if (xyb_ && input_.colour == nullptr) return VOG_FAILURE("XYB needs whole colour planes");
      if (xyb_ && c == 2) {
        VOG_RETURN_IF_ERROR(FillXybB(sx, sy, channel));
      } else if (xyb_) {
        SampleCoding coding;
        coding.bits = 24;
        coding.factor = xyb_factors_[c];
        VOG_RETURN_IF_ERROR(
            FillChannel(input_, false, c, sx, sy, coding, enc_.memory_manager, channel, pool_));
      } else {
        SampleCoding coding;
        coding.bits = bit_depth_;
        coding.exponent_bits = metadata_.bit_depth.exponent_bits_per_sample;
        coding.is_float = float_samples_;
        coding.factor =
            float_samples_ ? 1.0f : static_cast<float>((uint64_t{1} << bit_depth_) - 1);
        VOG_RETURN_IF_ERROR(FillOrRecord(false, c, sx, sy, coding, channel));
      }
    }
    if (xyb_) return SubtractYFromB();
    return STATUS_OK;
  }

  // One channel per extra channel, at its own upsampling.
  Status AddExtraChannels() {
    const uint32_t frame_up = std::max<uint32_t>(header_.upsampling, 1);
    for (size_t e = 0; e < num_extra_; ++e) {
      const ExtraChannelInfo& info = metadata_.extra_channel_info[e];
      const uint32_t up = e < header_.extra_channel_upsampling.size()
                              ? std::max<uint32_t>(header_.extra_channel_upsampling[e], 1)
                              : frame_up;
      const int32_t shift =
          static_cast<int32_t>(CeilLog2(up)) - static_cast<int32_t>(CeilLog2(frame_up));
      VOG_ASSIGN_OR_RETURN(ModularChannel channel,
                           NewChannel(DivCeil(chunk_.xsize_upsampled, up),
                                      DivCeil(chunk_.ysize_upsampled, up), shift, shift));
      const bool is_float = info.bit_depth.floating_point_sample;
      const uint32_t bits = info.bit_depth.bits_per_sample;
      if (!is_float && bits > 31) return VOG_FAILURE("%u-bit extra channel", bits);
      SampleCoding coding;
      coding.bits = bits;
      coding.exponent_bits = info.bit_depth.exponent_bits_per_sample;
      coding.is_float = is_float;
      coding.factor = is_float ? 1.0f : static_cast<float>((uint64_t{1} << bits) - 1);
      coding.round_floats = !exact_extra_[e];
      const uint64_t sx = shift > 0 ? input_.x0 >> shift : input_.x0;
      const uint64_t sy = shift > 0 ? input_.y0 >> shift : input_.y0;
      VOG_RETURN_IF_ERROR(FillOrRecord(true, e, sx, sy, coding, &channel));
      global_.channels.push_back(std::move(channel));
      max_bit_depth_ = std::max(max_bit_depth_, static_cast<int32_t>(bits) + (is_float ? 0 : 1));
    }
    if (global_.channels.size() != channel_count_) return VOG_FAILURE("channel count mismatch");
    return CheckBitDepth();
  }

  // The palette options of lossy coding, then the palette trials over the
  // whole image (not per chunk).
  void TryGlobalPalettes() {
    if (!lossless_) {
      if (xyb_) params_.channel_palette_global_percent = 0;
      params_.lossy_palette = false;
      params_.channel_palette_group_percent = 0;
      params_.palette_colours = 0;
    }
    float channel_palette_percent = 0;
    if (!(lossless_ && params_.lossy_palette) && (tier_ < 9 || (modular_ && bit_depth_ > 8))) {
      channel_palette_percent = params_.channel_palette_global_percent;
    }
    if (!enc_.chunked) {
      ChannelPalettePlan plan = PlanChannelPalettes();
      TryGlobalTransforms(&global_, &max_bit_depth_, params_, pool_, channel_palette_percent,
                          &plan);
      layout_.palette_indices = std::move(plan.taken);
    }
  }

  // YCoCg, or the type the options ask for, over the first three channels;
  // left to the per-stream search for lossless frames of the slower tiers.
  void ApplyGlobalColourTransform() {
    const size_t first = global_.nb_meta_channels;
    const size_t non_meta = global_.channels.size() - first;
    if (!(params_.colour_transform == 1 && modular_ && non_meta >= 3 &&
          max_bit_depth_ + 1 < bit_depth_limit_)) {
      return;
    }
    // In a lossy frame each channel is quantised at its own steps, and
    // palette indices not at all: the transform mixes only the three colour
    // channels (never a grey channel with extra channels), and lossy colour
    // only when all three or none hold palette indices.
    if (!lossless_) {
      if (colour_channels_ != 3) return;
      const bool alike = HoldsPaletteIndices(0) == HoldsPaletteIndices(1) &&
                         HoldsPaletteIndices(1) == HoldsPaletteIndices(2);
      if (params_.distance > 0 && !alike) return;
    }
    int32_t type = -1;
    if (params_.lossless_colour_transform < 0) {
      if (!(lossless_ && tier_ < 6)) type = kYCoCgType;
    } else if (params_.lossless_colour_transform >= 1) {
      type = params_.lossless_colour_transform;
    }
    if (type >= 1) {
      ModularTransform rct = ModularTransform::Construct(ModularTransformKind::kRct);
      rct.begin_c = static_cast<uint32_t>(first);
      rct.rct_type = static_cast<uint32_t>(type);
      if (Apply(rct)) ++max_bit_depth_;
    }
  }

  // With a permutation count m, the channels from each start k on are
  // permuted by rotations and swaps, m of them at a time.
  void ApplyChannelPermutations() {
    if (params_.channel_start < 1) return;
    const size_t m = static_cast<size_t>(params_.channel_start);
    for (size_t k = global_.nb_meta_channels; k + m < global_.channels.size(); ++k) {
      for (size_t j = m; j > 0;) {
        ModularTransform permute = ModularTransform::Construct(ModularTransformKind::kRct);
        if (j == 1) {
          permute.begin_c = static_cast<uint32_t>(k);
          permute.rct_type = kSwapTwoType;
          j -= 1;
        } else {
          permute.begin_c = static_cast<uint32_t>(k + j - 2);
          permute.rct_type = kRotateThreeType;
          j -= 2;
        }
        Apply(permute);
      }
    }
  }

  // Squeeze with the default steps (responsive coding, not per chunk).
  void ApplySqueeze() {
    if (enc_.chunked || params_.responsive != 1 || global_.channels.empty() ||
        max_bit_depth_ + 2 >= bit_depth_limit_) {
      return;
    }
    const ModularTransform squeeze = ModularTransform::Construct(ModularTransformKind::kSqueeze);
    // The default steps start with channels 1 and 2 when they can.
    const std::vector<SqueezeStep> steps = DefaultSqueezeSteps(global_);
    if (ApplyTransformCandidate(&global_, squeeze, default_header_, pool_,
                                params_.modular_settings.zero_tokens)) {
      max_bit_depth_ += 2;
      layout_.residuals_of_channels_1_2_last = steps.size() >= 2 && !steps[0].in_place;
    }
  }

  // A bit depth at the limit leaves no room for the per-stream colour
  // transforms; one above it cannot be coded.
  Status CheckFinalBitDepth() {
    if (max_bit_depth_ == bit_depth_limit_) params_.lossless_colour_transform = 0;
    return CheckBitDepth();
  }

  ModularImage TakeImage() { return std::move(global_); }

 private:
  // A chunk of several groups whose transforms are all pixel by pixel is
  // read band by band as its streams are cut, when its rows allow it: no
  // integer image of the whole chunk is made. Every channel then has the
  // chunk's size.
  void ChooseBands() {
    const uint32_t frame_up = std::max<uint32_t>(header_.upsampling, 1);
    bands_ = enc_.chunked && modular_ && !xyb_ && lossless_ && input_.sample_rows != nullptr &&
             input_.sample_rows->ReadableInAnyOrder() && chunk_.num_groups > 1;
    for (size_t c = 0; c < colour_channels_ && bands_; ++c) {
      bands_ =
          header_.chroma_subsampling.HShift(c) == 0 && header_.chroma_subsampling.VShift(c) == 0;
    }
    for (size_t e = 0; e < num_extra_ && bands_; ++e) {
      bands_ = frame_up == 1 && (e >= header_.extra_channel_upsampling.size() ||
                                 header_.extra_channel_upsampling[e] <= 1);
    }
    enc_.chunk_rows = bands_ ? input_.sample_rows : nullptr;
    enc_.chunk_sources.clear();
    enc_.chunk_transforms.clear();
  }

  // Float samples are coded as the bit patterns of their format, which
  // takes only its own values. The lossy steps before this one (filling
  // invisible pixels, downsampling, inverse gaborish, patch subtraction)
  // move samples between those values; a frame whose colour is not coded
  // exactly has them rounded back to the nearest. An exact frame is left
  // to fail the conversion rather than lose a sample without a word.
  void RoundChangedFloatColour() {
    if (!float_samples_ || input_.colour == nullptr || (lossless_ && header_.upsampling <= 1)) {
      return;
    }
    for (size_t c = 0; c < colour_channels_; ++c) {
      RoundPlaneToSampleFormat(metadata_.bit_depth, &input_.colour->Plane(c));
    }
  }

  // The XYB factors of X, Y and B: fixed, or, for a lossy frame without
  // squeeze, finer with the distance, which then drops to 0 (the loss is
  // all in the factors). The frame's DC weights record them.
  Status ScaleForXyb() {
    xyb_factors_[0] = 65536.0f;
    xyb_factors_[1] = 4096.0f;
    xyb_factors_[2] = 4096.0f;
    if (params_.distance > 0 && params_.responsive == 0) {
      const float d = params_.distance;
      xyb_factors_[0] = 65536.0f / (1 + 23 * d);
      xyb_factors_[1] = 4096.0f / (1 + 14 * d);
      xyb_factors_[2] = 4096.0f / (1 + 14 * d);
      params_.distance = 0;
    }
    if (params_.manual_xyb_factors.size() == 3) {
      for (size_t c = 0; c < 3; ++c) xyb_factors_[c] = params_.manual_xyb_factors[c];
    } else {
      max_bit_depth_ = 12;
    }
    if (input_.tools == nullptr) return VOG_FAILURE("XYB modular frames need the lossy tools");
    return input_.tools->SetDcQuantWeights(xyb_factors_);
  }

  // B, rounded as int(B * f + 0.5); made relative to Y afterwards.
  Status FillXybB(uint64_t sx, uint64_t sy, ModularChannel* channel) {
    const ImagePlane& source = input_.colour->Plane(2);
    if (source.element_size() != sizeof(float) || sx + channel->w > source.xsize() ||
        sy + channel->h > source.ysize()) {
      return VOG_FAILURE("sample plane smaller than its channel");
    }
    for (size_t y = 0; y < channel->h; ++y) {
      const float* in = source.Row<float>(sy + y) + sx;
      int32_t* out = channel->Row(y);
      for (size_t x = 0; x < channel->w; ++x) {
        const float v = in[x] * xyb_factors_[2] + 0.5f;
        out[x] = v >= 2147483647.0f || v <= -2147483648.0f || v != v ? 0 : static_cast<int32_t>(v);
      }
    }
    return STATUS_OK;
  }

  // The colour of float images too: XYB channels hold the scaled values of
  // the converted colour, never the samples' bit patterns.
  Status SubtractYFromB() {
    ModularChannel& b = global_.channels[2];
    const ModularChannel& y = global_.channels[0];
    if (!b.SameGeometry(y)) return VOG_FAILURE("subsampled XYB channels");
    for (size_t row = 0; row < b.h; ++row) {
      for (size_t x = 0; x < b.w; ++x) b.Row(row)[x] -= y.Row(row)[x];
    }
    return STATUS_OK;
  }

  Status CheckBitDepth() const {
    if (max_bit_depth_ > bit_depth_limit_) {
      return VOG_FAILURE("%d bits exceed the level's %d", max_bit_depth_, bit_depth_limit_);
    }
    return STATUS_OK;
  }

  // A channel palette codes its indices exactly: neighbouring indices may
  // stand for values far apart, so quantising them is no lossy coding of
  // the samples. A channel that lossy coding quantises therefore takes one
  // only when it has so few values that its indices, quantised at the steps
  // of their own range, would come out exact anyway.
  ChannelPalettePlan PlanChannelPalettes() const {
    ChannelPalettePlan plan;
    if (lossless_) return plan;
    // The coarsest step of a channel is that of its finest residuals (or of
    // the whole channel without the squeeze); below 2 it keeps every value.
    // The colour transform spreads each colour channel over the chroma
    // channels, whose steps are coarser.
    const double base = params_.responsive == 1 ? 0.25 : 0.025;
    const double luma_factor = kLumaFactor * kLumaSteps[0];
    const bool colour_transform = colour_channels_ == 3 && params_.lossless_colour_transform != 0;
    const double colour_factor = colour_transform ? kChromaFactor * kChromaSteps[0] : luma_factor;
    for (size_t c = 0; c < channel_count_; ++c) {
      const bool colour = c < colour_channels_;
      const double coarsest_factor = colour ? colour_factor : luma_factor;
      const double distance =
          colour ? params_.distance : params_.ExtraChannelDistance(c - colour_channels_);
      // Indices 0 .. n - 1 have steps (n - 1) / 255 * base * distance * factor.
      const double entries = distance > 0 ? ceil(2 * 255 / (base * distance * coarsest_factor))
                                          : std::numeric_limits<double>::infinity();
      plan.most_entries.push_back(entries);
    }
    return plan;
  }

  bool HoldsPaletteIndices(size_t c) const {
    return c < layout_.palette_indices.size() && layout_.palette_indices[c];
  }

  // A channel of the global image: with samples, or only its size when the
  // chunk is read band by band.
  ValueOrStatus<ModularChannel> NewChannel(uint64_t w, uint64_t h, int32_t hshift,
                                           int32_t vshift) const {
    if (!bands_) return CreateModularChannel(enc_.memory_manager, w, h, hshift, vshift);
    return ModularChannelShape(w, h, hshift, vshift);
  }

  // The channel's samples: filled now, or recorded to be read band by band.
  Status FillOrRecord(bool extra, size_t c, uint64_t sx, uint64_t sy, const SampleCoding& coding,
                      ModularChannel* channel) {
    if (!bands_) {
      return FillChannel(input_, extra, c, sx, sy, coding, enc_.memory_manager, channel, pool_);
    }
    ChunkChannelSource source;
    source.extra = extra;
    source.index = c;
    source.x0 = sx;
    source.y0 = sy;
    source.coding = coding;
    enc_.chunk_sources.push_back(source);
    return STATUS_OK;
  }

  // A colour transform of the global image; read band by band, only its
  // channel list changes now, and the samples change stream by stream.
  bool Apply(const ModularTransform& transform) {
    const bool meta_only = params_.modular_settings.zero_tokens;
    if (!bands_) {
      return ApplyTransformCandidate(&global_, transform, default_header_, pool_, meta_only);
    }
    if (transform.kind != ModularTransformKind::kRct || transform.rct_type == 0 ||
        transform.rct_type > kMaxRctType) {
      return false;
    }
    if (!ApplyTransformCandidate(&global_, transform, default_header_, pool_, true)) return false;
    if (!meta_only) enc_.chunk_transforms.push_back(transform);
    return true;
  }

  ModularStreamEncoder& enc_;
  // The encoder's own copy, which these steps adjust.
  ModularParams& params_;
  const ModularFrameInput& input_;
  const FrameHeader& header_;
  const ImageMetadata& metadata_;
  const FrameGrid& chunk_;
  const ParallelRunnerHandle* pool_;
  const bool modular_;
  const bool xyb_;
  // Of the parameters as they came in (the XYB scaling may drop the
  // distance to 0 later).
  const bool lossless_;
  const int32_t tier_;
  const uint32_t bit_depth_;
  const size_t num_extra_;
  // Per extra channel, as the parameters came in: coded exactly.
  std::vector<bool> exact_extra_;
  const WeightedPredictorHeader default_header_;

  size_t colour_channels_ = 0;
  size_t channel_count_ = 0;
  bool float_samples_ = false;
  int32_t max_bit_depth_ = 0;
  int32_t bit_depth_limit_ = 32;
  LossyChannelLayout layout_;
  bool bands_ = false;
  float xyb_factors_[3] = {};
  ModularImage global_;
};

}  // namespace

bool ModularFrameSearchesPatches(const ModularParams& params, uint32_t bits_per_sample) {
  return bits_per_sample <= 16 && params.speed_tier <= 5 && params.decoding_speed <= 1;
}

Status ModularStreamEncoder::BuildGlobalImage(const ModularFrameInput& input,
                                              const ParallelRunnerHandle* pool) {
  GlobalImageBuilder builder(this, input, pool);
  VOG_RETURN_IF_ERROR(builder.CheckInput());
  VOG_RETURN_IF_ERROR(builder.PreprocessColour());
  VOG_RETURN_IF_ERROR(builder.ConstructImage());
  VOG_RETURN_IF_ERROR(builder.AddColourChannels());
  VOG_RETURN_IF_ERROR(builder.AddExtraChannels());
  builder.TryGlobalPalettes();
  builder.ApplyGlobalColourTransform();
  builder.ApplyChannelPermutations();
  builder.ApplySqueeze();
  VOG_RETURN_IF_ERROR(builder.CheckFinalBitDepth());
  stream_images[0] = builder.TakeImage();
  if (builder.lossless()) return STATUS_OK;
  return QuantizeForLossyCoding(*input.header, *input.metadata, builder.lossy_layout());
}

Status ModularStreamEncoder::QuantizeForLossyCoding(const FrameHeader& header,
                                                    const ImageMetadata& metadata,
                                                    const LossyChannelLayout& layout) {
  ModularImage& image = stream_images[0];
  channel_quantizers.assign(image.channels.size(), 1);
  // The steps of responsive coding are those of squeezed channels; a frame
  // whose bit depth left no room for the squeeze has whole channels.
  bool squeezed = false;
  for (const ModularTransform& transform : image.transforms) {
    squeezed |= transform.kind == ModularTransformKind::kSqueeze;
  }
  const bool responsive = params.responsive == 1 && squeezed;
  const bool xyb = params.colour_transform == 0;
  const float base = responsive ? 0.25f : 0.025f;
  const size_t initial_channels = layout.initial_channels;
  if (initial_channels == 0) return STATUS_OK;
  const size_t colour_channels =
      header.IsModular() ? initial_channels - std::min<size_t>(initial_channels,
                                                               metadata.num_extra_channels)
                         : 0;
  // Per initial channel, its distance scaled to the range of its samples
  // (XYB colour has fixed scales); channels that hold palette indices are
  // coded exactly.
  std::vector<float> quality;
  for (size_t source = 0; source < initial_channels; ++source) {
    const bool colour = source < colour_channels;
    const uint32_t bits =
        colour ? metadata.bit_depth.bits_per_sample
               : metadata.extra_channel_info[source - colour_channels].bit_depth.bits_per_sample;
    const float range =
        static_cast<float>((uint64_t{1} << std::min<uint32_t>(bits, 32)) - 1) / 255.0f;
    if (colour) {
      quality.push_back((xyb ? 1.0f : range) * base * params.distance);
      continue;
    }
    quality.push_back(range * base * params.ExtraChannelDistance(source - colour_channels));
  }
  const size_t meta = image.nb_meta_channels;
  const size_t count = image.channels.size();
  for (size_t i = meta; i < count; ++i) {
    ModularChannel& channel = image.channels[i];
    size_t source = (i - meta) % initial_channels;
    // The component whose table gives the step: 0 to 2 for colour, 3 for
    // the extra channels. The last four channels of a squeezed image of
    // three or more channels take the table of colour component 1: the
    // residuals of the squeeze's first steps over colour channels 1 and 2
    // (whose residuals come last in turn: 1, 2, 1, 2). Residuals of extra
    // channels keep their own steps.
    bool last_residual = false;
    if (responsive && initial_channels >= 3 && i + 4 >= count) {
      if (layout.residuals_of_channels_1_2_last) source = 1 + (i + 4 - count) % 2;
      last_residual = true;
    }
    if (source < layout.palette_indices.size() && layout.palette_indices[source]) continue;
    const bool colour_source = source < colour_channels;
    const size_t c = !colour_source ? 3 : last_residual ? 1 : source;
    const int32_t shift_sum = std::max(0, channel.hshift) + std::max(0, channel.vshift);
    const size_t k = shift_sum == 0 ? 0 : static_cast<size_t>(std::min(shift_sum, 16) - 1);
    float factor;
    if (xyb && c <= 2) {
      factor = 4.8f * (c == 0 ? kLumaSteps[k] : (c == 1 ? kChromaSteps[k] : kXybBSteps[k]));
    } else if (params.lossless_colour_transform != 0 && (c == 1 || c == 2)) {
      factor = kChromaFactor * kChromaSteps[k];
    } else {
      factor = kLumaFactor * kLumaSteps[k];
    }
    const float step = quality[source] * factor;
    // Float samples are held as their bit patterns: a step of the patterns
    // is a step of the mantissa, as fine as the step of a plain integer
    // channel of the significand's bits. Once a global transform has mixed
    // or replaced the patterns, the channel is coded exactly.
    const BitDepth& depth = colour_source
                                ? metadata.bit_depth
                                : metadata.extra_channel_info[source - colour_channels].bit_depth;
    if (depth.floating_point_sample && !(colour_source && xyb)) {
      if (!image.transforms.empty() || channel.plane.xsize() != channel.w) continue;
      const uint32_t bits = depth.bits_per_sample, exponent_bits = depth.exponent_bits_per_sample;
      const float distance = colour_source ? params.distance
                                           : params.ExtraChannelDistance(source - colour_channels);
      const uint32_t significand = bits - std::min(bits, exponent_bits);
      const double wanted = static_cast<double>((uint64_t{1} << significand) - 1) / 255.0 *
                            base * distance * 0.35 * 1.1 * kLumaSteps[k];
      const uint32_t q = FloatPatternStep(wanted, bits, exponent_bits);
      for (size_t y = 0; y < channel.h; ++y) {
        RoundFloatPatterns(channel.Row(y), channel.w, q, bits, exponent_bits);
      }
      channel_quantizers[i] = q;
      continue;
    }
    // Every multiplier below 2^31 can be coded; the product above is taken
    // in double precision, where that bound is exact.
    const int64_t q = static_cast<int64_t>(std::min<double>(step, kMaxResidualMultiplier));
    if (q >= 2 && channel.plane.xsize() == channel.w) {
      for (size_t y = 0; y < channel.h; ++y) {
        int32_t* row = channel.Row(y);
        for (size_t x = 0; x < channel.w; ++x) {
          const int64_t v = row[x];
          const int64_t magnitude = (v < 0 ? -v : v);
          const int64_t quantized = q * ((magnitude + q / 2) / q);
          row[x] = static_cast<int32_t>(
              std::min<int64_t>(std::max<int64_t>(v < 0 ? -quantized : quantized, INT32_MIN),
                                INT32_MAX));
        }
      }
    }
    channel_quantizers[i] = static_cast<uint32_t>(std::max<int64_t>(q, 1));
  }
  return STATUS_OK;
}

}  // namespace vog
