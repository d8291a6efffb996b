// Stream preparation of the modular encoder: the global image from the
// frame's samples, global transforms, lossy quantisation, work items and the
// per-stream images and settings.
#include <math.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "decode/inverse_rct.h"
#include "decode/modular_image.h"
#include "decode/modular_transform.h"
#include "encode_entropy/forward_transforms.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encode_entropy/sample_to_integer.h"
#include "encode_entropy/transform_trials.h"

namespace vog {
namespace {

// Weight of the inverse gaborish filter applied before modular coding.
constexpr float kInverseGaborishWeight = 0.9908511f;
// Applied to the whole global image when `lossless_colour_transform` is negative and the frame is
// lossy or at tier 6 or above. Lossless frames at lower tiers leave the choice to the per-stream
// search.
constexpr int32_t kYCoCgType = 6;
// Candidate colour transforms of the per-stream search, best first, and
// how many of them each speed tier up to 5 tries.
constexpr uint32_t kRctCandidates[19] = {0, 6, 5, 10, 26, 40, 12, 19, 8, 4,
                                         9, 15, 16, 17, 32, 33, 2, 1, 3};
// Indexed by speed tier, so the tier must lie in 0 to 5. Tiers 0 and 1 try the whole list, while
// tier 5 stops after the first four entries, types 0, 6, 5 and 10.
constexpr size_t kRctCandidatesByTier[6] = {19, 19, 9, 7, 5, 4};

// Quantisation steps of lossy modular coding by shift index.
constexpr float kLumaSteps[16] = {163.84f, 81.92f, 40.96f, 20.48f, 10.24f, 5.12f, 2.56f, 1.28f,
                                  0.64f,   0.32f,  0.16f,  0.08f,  0.04f,  0.02f, 0.01f, 0.005f};
// Indexed like kLumaSteps: the steps halve from 1024 down to 1 and then stay at 0.5, so the more a
// channel is shifted down, the finer it is quantised.
constexpr float kChromaSteps[16] = {1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1, 0.5f,
                                    0.5f, 0.5f, 0.5f, 0.5f};
// Starts at twice the chroma step and reaches the 0.5 floor one entry later.
constexpr float kXybBSteps[16] = {2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1, 0.5f,
                                  0.5f, 0.5f, 0.5f};

// Values 0 and 1 are handled apart because __builtin_clz(0) is undefined. For v = 5 the leading
// zeros of 4 are 29, which gives 3; for v = 4 those of 3 are 30, which gives 2.
uint32_t CeilLog2(uint32_t v) { return v <= 1 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(v - 1)); }

// The divisor must not be 0. A 5-sample row at half resolution gets (5 + 1) / 2 = 3 samples, so
// the odd last column keeps a sample.
uint64_t DivCeil(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Rows of float samples converted at a time when they come from a row
// source: a strip of them is all the float storage a channel needs.
constexpr uint64_t kSampleStripRows = 64;

// Converts rows `first_row` .. `first_row + rows` of `channel` from `source`
// starting at (sx, sy), one row per task.
Status ConvertRows(const ImagePlane& source, uint64_t sx, uint64_t sy, uint64_t first_row,
                   uint64_t rows, const SampleCoding& coding, ModularChannel* channel,
                   const ParallelRunnerHandle* pool) {
  // Row<float> reinterprets the plane's bytes, so the element size is checked along with the
  // rectangle before a row is touched.
  if (source.element_size() != sizeof(float) || sx + channel->w > source.xsize() ||
      sy + rows > source.ysize()) {
    return VOG_FAILURE("sample plane smaller than its channel");
  }
  // Rows can run in parallel because a task reads one source row and writes one channel row, and
  // nothing else is shared for writing.
  return RunTasksOrInline(
      pool, static_cast<uint32_t>(rows), [](size_t) -> Status { return STATUS_OK; },
      [&](uint32_t y, size_t) -> Status {
        return ConvertRowToInteger(source.Row<float>(sy + y) + sx, channel->Row(first_row + y),
                                   static_cast<size_t>(channel->w), coding.bits,
                                   coding.exponent_bits, coding.is_float, coding.factor);
      });
}

// Fills `channel` with colour channel `c` of the input (extra channel `c`
// when `extra` is set) starting at (sx, sy): from its plane, or a strip of
// rows at a time from its row source.
Status FillChannel(const ModularFrameInput& input, bool extra, size_t c, uint64_t sx, uint64_t sy,
                   const SampleCoding& coding, const VogMemoryManager* manager,
                   ModularChannel* channel, const ParallelRunnerHandle* pool) {
  // An empty channel succeeds before the source is looked at, so it needs neither a plane nor a
  // row source.
  if (channel->w == 0 || channel->h == 0) return STATUS_OK;
  if (input.sample_rows == nullptr) {
    // With an extra channel both the index and the pointer are checked; with a colour channel only
    // the set of colour planes is.
    if (extra ? c >= input.extra_channels.size() || input.extra_channels[c] == nullptr
              : input.colour == nullptr) {
      return VOG_FAILURE("no samples for channel %zu", c);
    }
    const ImagePlane& source = extra ? *input.extra_channels[c] : input.colour->Plane(c);
    return ConvertRows(source, sx, sy, 0, channel->h, coding, channel, pool);
  }
  ImagePlane strip;
  // A channel of 150 rows is read as strips of 64, 64 and 22 rows.
  for (uint64_t y0 = 0; y0 < channel->h; y0 += kSampleStripRows) {
    const uint64_t rows = std::min<uint64_t>(kSampleStripRows, channel->h - y0);
    // The strip is allocated for the first pass and again only if the last pass is shorter; full
    // strips in between reuse the same storage.
    if (strip.ysize() != rows) {
      // Dropping the old strip first means that the old and the new one are not held at the same
      // time.
      strip = ImagePlane();
      VOG_ASSIGN_OR_RETURN(strip, CreateFloatPlane(manager, channel->w, rows));
    }
    // The strip holds the wanted rectangle from its own origin, which is why the conversion below
    // reads from (0, 0) but writes from channel row y0.
    VOG_RETURN_IF_ERROR(input.sample_rows->Read(extra, c, sx, sy + y0, &strip, pool));
    VOG_RETURN_IF_ERROR(ConvertRows(strip, 0, 0, y0, rows, coding, channel, pool));
  }
  return STATUS_OK;
}

}  // namespace

// The order of steps matters: colour tools, channel filling, palettes, colour transform, squeeze,
// quantisation, then cutting. On the way it edits `params` (distance, palette and colour-transform
// settings), and PrepareStreamSettings reads the edited values later, so moving a step can change
// what the streams do.
Status ModularStreamEncoder::PrepareStreams(const ModularFrameInput& input,
                                            const ParallelRunnerHandle* pool,
                                            EncoderStats* /*stats*/) {
  if (input.header == nullptr || input.metadata == nullptr) {
    return VOG_FAILURE("stream preparation without frame header or metadata");
  }
  const FrameHeader& header = *input.header;
  const ImageMetadata& metadata = *input.metadata;
  const FrameGrid& chunk = input.chunk_grid;
  const bool modular = input.modular;
  const bool xyb = params.colour_transform == 0;
  // Read once here, before the XYB branch may set `params.distance` to 0; the later steps of this
  // method keep following the mode the frame started with.
  const bool lossless = params.IsLossless();
  const int32_t tier = params.speed_tier;
  const uint32_t bit_depth = metadata.bit_depth.bits_per_sample;
  const size_t num_extra = metadata.num_extra_channels;
  if (metadata.extra_channel_info.size() < num_extra ||
      (input.sample_rows == nullptr && input.extra_channels.size() < num_extra)) {
    return VOG_FAILURE("%zu extra channels without their planes or information", num_extra);
  }

  // Tools of later steps that change the colour image first.
  if (modular && !chunked) {
    if (input.colour == nullptr && input.sample_rows == nullptr) {
      return VOG_FAILURE("modular frame without colour planes");
    }
    // Gaborish and patch search work on the planes as a whole and change them in place, which a
    // source read a strip at a time cannot offer.
    if (input.colour == nullptr && (header.restoration_filter.gab || input.tools != nullptr)) {
      return VOG_FAILURE("the lossy tools need whole colour planes");
    }
    if (header.restoration_filter.gab) {
      if (input.tools == nullptr) return VOG_FAILURE("gaborish needs the lossy tools");
      VOG_RETURN_IF_ERROR(input.tools->ApplyInverseGaborish(input.colour, kInverseGaborishWeight));
    }
    if (bit_depth <= 16 && tier <= 5 && params.decoding_speed <= 1) {
      if (input.tools != nullptr) {
        VOG_RETURN_IF_ERROR(input.tools->FindAndSubtractPatches(input.colour, xyb));
      } else if (params.patches == 1) {
        return VOG_FAILURE("patches were asked for without the lossy tools");
      }
    }
  }

  const WeightedPredictorHeader default_header;
  // Channel layout and the running bit depth the transforms may grow.
  const bool grey = metadata.colour_encoding.IsGrey();
  // A VarDCT frame brings only its extra channels into the global image. Grey reduces the colour
  // channels to one only with colour_transform 1; XYB keeps three even for grey.
  const size_t colour_channels = !modular ? 0 : (params.colour_transform == 1 && grey ? 1 : 3);
  const size_t channel_count = colour_channels + num_extra;
  const bool float_samples = metadata.bit_depth.floating_point_sample && !xyb;
  // Integer samples are accepted up to 31 bits, so that they fit a signed 32-bit sample; 32 bits
  // are accepted only as float samples, which are stored by their bit pattern width.
  if (modular && !xyb && (bit_depth > 32 || (bit_depth == 32 && !float_samples))) {
    return VOG_FAILURE("%u-bit samples", bit_depth);
  }
  // Integer samples count one bit more than their depth: an 8-bit image starts at 9 and may grow
  // to the level's limit of 16 or 32. Transforms below add to this running value.
  int32_t max_bit_depth = modular ? static_cast<int32_t>(bit_depth) + (float_samples ? 0 : 1) : 0;
  const int32_t bit_depth_limit = params.level == 5 ? 16 : 32;

  VOG_ASSIGN_OR_RETURN(ModularImage global,
                       ModularImage::Construct(memory_manager, chunk.xsize, chunk.ysize,
                                               static_cast<int32_t>(bit_depth), 0));
  global.channels.reserve(channel_count);

  // A chunk of several groups whose transforms are all pixel by pixel is
  // read band by band as its streams are cut, when its rows allow it: no
  // integer image of the whole chunk is made. Every channel then has the
  // chunk's size.
  const uint32_t frame_up = std::max<uint32_t>(header.upsampling, 1);
  // Lossless and chunked together rule out the global palettes, the squeeze and lossy
  // quantisation, which need samples now. What remains is the colour transforms, which can be
  // applied to a stream's samples on their own.
  bool bands = chunked && modular && !xyb && lossless && input.sample_rows != nullptr &&
               input.sample_rows->ReadableInAnyOrder() && chunk.num_groups > 1;
  for (size_t c = 0; c < colour_channels && bands; ++c) {
    bands = header.chroma_subsampling.HShift(c) == 0 && header.chroma_subsampling.VShift(c) == 0;
  }
  for (size_t e = 0; e < num_extra && bands; ++e) {
    bands = frame_up == 1 && (e >= header.extra_channel_upsampling.size() ||
                              header.extra_channel_upsampling[e] <= 1);
  }
  // Set afresh on each call, with the two lists below emptied, so that a chunk does not inherit
  // the row source, channel sources or transforms of the one before.
  chunk_rows = bands ? input.sample_rows : nullptr;
  chunk_sources.clear();
  chunk_transforms.clear();
  // The channel's samples: filled now, or recorded to be read band by band.
  auto fill = [&](bool extra, size_t c, uint64_t sx, uint64_t sy, const SampleCoding& coding,
                  ModularChannel* channel) -> Status {
    if (!bands) {
      return FillChannel(input, extra, c, sx, sy, coding, memory_manager, channel, pool);
    }
    // Entries are appended in channel order, colour first and then extra, so entry i describes
    // global channel i. This relies on banded chunks not being XYB, whose colour channels are
    // stored in another order.
    ChunkChannelSource source;
    source.extra = extra;
    source.index = c;
    source.x0 = sx;
    source.y0 = sy;
    source.coding = coding;
    chunk_sources.push_back(source);
    return STATUS_OK;
  };
  auto new_channel = [&](uint64_t w, uint64_t h, int32_t hshift,
                         int32_t vshift) -> ValueOrStatus<ModularChannel> {
    if (!bands) return CreateModularChannel(memory_manager, w, h, hshift, vshift);
    // Only the size and shifts are kept; there is no plane to write to, so nothing may read
    // samples of the global image while `bands` is set.
    return ModularChannelShape(w, h, hshift, vshift);
  };
  // A transform of the global image; with bands only its channel list
  // changes now, and its samples change stream by stream.
  auto apply = [&](const ModularTransform& transform, bool meta_only) -> bool {
    if (!bands) return ApplyTransformCandidate(&global, transform, default_header, pool, meta_only);
    // Only colour transforms with a real effect can be replayed per stream, so other kinds, type 0
    // and types beyond the largest are refused before the channel list is changed.
    if (transform.kind != ModularTransformKind::kRct || transform.rct_type == 0 ||
        transform.rct_type > kMaxRctType) {
      return false;
    }
    if (!ApplyTransformCandidate(&global, transform, default_header, pool, true)) return false;
    // Recorded only when samples are meant to change; a meta-only transform leaves them as they
    // are, so the streams must not apply it either.
    if (!meta_only) chunk_transforms.push_back(transform);
    return true;
  };

  if (modular) {
    float factors[3];
    if (xyb) {
      factors[0] = 65536.0f;
      factors[1] = 4096.0f;
      factors[2] = 4096.0f;
      // Without squeeze the distance is expressed through the integer scale of the channels
      // instead of later steps. At distance 1 the factors become 65536 / 24 = 2730.7 and 4096 / 15
      // = 273.1. Distance is then zeroed so that QuantizeForLossyCoding does not quantise the
      // colour channels a second time.
      if (params.distance > 0 && params.responsive == 0) {
        const float d = params.distance;
        factors[0] = 65536.0f / (1 + 23 * d);
        factors[1] = 4096.0f / (1 + 14 * d);
        factors[2] = 4096.0f / (1 + 14 * d);
        params.distance = 0;
      }
      if (params.manual_xyb_factors.size() == 3) {
        for (size_t c = 0; c < 3; ++c) factors[c] = params.manual_xyb_factors[c];
      } else {
        max_bit_depth = 12;
      }
      if (input.tools == nullptr) return VOG_FAILURE("XYB modular frames need the lossy tools");
      // Must come after the distance and manual factors are settled, since these are the values
      // the samples below are multiplied by.
      VOG_RETURN_IF_ERROR(input.tools->SetDcQuantWeights(factors));
    }
    // All colour channels are created before any is filled, because with XYB source plane 0 is
    // written to channel 1 and source plane 1 to channel 0.
    for (size_t c = 0; c < colour_channels; ++c) {
      const uint32_t hshift = header.chroma_subsampling.HShift(c);
      const uint32_t vshift = header.chroma_subsampling.VShift(c);
      VOG_ASSIGN_OR_RETURN(
          ModularChannel channel,
          new_channel(DivCeil(chunk.xsize, uint64_t{1} << hshift),
                      DivCeil(chunk.ysize, uint64_t{1} << vshift), static_cast<int32_t>(hshift),
                      static_cast<int32_t>(vshift)));
      global.channels.push_back(std::move(channel));
    }
    for (size_t c = 0; c < colour_channels; ++c) {
      // With XYB the channels hold Y, X and B - Y.
      const size_t target = xyb && c < 2 ? 1 - c : c;
      ModularChannel* channel = &global.channels[target];
      const uint64_t sx = input.x0 >> channel->hshift, sy = input.y0 >> channel->vshift;
      if (xyb && input.colour == nullptr) return VOG_FAILURE("XYB needs whole colour planes");
      if (xyb && c == 2) {
        // B is coded relative to Y, each rounded as int(B * f + 0.5).
        const ImagePlane& source = input.colour->Plane(c);
        if (source.element_size() != sizeof(float) || sx + channel->w > source.xsize() ||
            sy + channel->h > source.ysize()) {
          return VOG_FAILURE("sample plane smaller than its channel");
        }
        for (size_t y = 0; y < channel->h; ++y) {
          const float* in = source.Row<float>(sy + y) + sx;
          int32_t* out = channel->Row(y);
          for (size_t x = 0; x < channel->w; ++x) {
            // The cast below truncates toward zero, so 2.6 gives 3.1 and then 3, while -2.6 gives
            // -2.1 and then -2.
            const float v = in[x] * factors[2] + 0.5f;
            // Converting a float outside the int32 range, or NaN, to an integer is undefined, so
            // such samples become 0; `v != v` is true only for NaN.
            out[x] = v >= 2147483647.0f || v <= -2147483648.0f || v != v ? 0 : static_cast<int32_t>(v);
          }
        }
      } else if (xyb) {
        SampleCoding coding;
        coding.bits = 24;
        // The factor follows the source plane c, not the target: plane 0 uses factors[0] although
        // its samples land in channel 1.
        coding.factor = factors[c];
        VOG_RETURN_IF_ERROR(
            FillChannel(input, false, c, sx, sy, coding, memory_manager, channel, pool));
      } else {
        SampleCoding coding;
        coding.bits = bit_depth;
        coding.exponent_bits = metadata.bit_depth.exponent_bits_per_sample;
        coding.is_float = float_samples;
        // Integer samples are scaled to the full range of their depth, 255 for 8 bits. Shifting a
        // 64-bit one keeps this defined up to the largest depth accepted above.
        coding.factor =
            float_samples ? 1.0f : static_cast<float>((uint64_t{1} << bit_depth) - 1);
        VOG_RETURN_IF_ERROR(fill(false, c, sx, sy, coding, channel));
      }
    }
    // Runs only after both channels hold their final integers. Subtracting the rounded Y rather
    // than the float one lets a decoder add back exactly the value that was taken off.
    if (xyb) {
      if (metadata.bit_depth.floating_point_sample) return VOG_FAILURE("XYB of float samples");
      ModularChannel& b = global.channels[2];
      const ModularChannel& y = global.channels[0];
      // The subtraction pairs samples by position, so the two channels must share size and shifts.
      if (!b.SameGeometry(y)) return VOG_FAILURE("subsampled XYB channels");
      for (size_t row = 0; row < b.h; ++row) {
        for (size_t x = 0; x < b.w; ++x) b.Row(row)[x] -= y.Row(row)[x];
      }
    }
  }
  for (size_t e = 0; e < num_extra; ++e) {
    const ExtraChannelInfo& info = metadata.extra_channel_info[e];
    const uint32_t up = e < header.extra_channel_upsampling.size()
                            ? std::max<uint32_t>(header.extra_channel_upsampling[e], 1)
                            : frame_up;
    // The shift is relative to the colour image, not to the full-size picture: an extra channel
    // upsampled 4 times in a frame upsampled 2 times gets 2 - 1 = 1. It is negative when the extra
    // channel is finer than the frame.
    const int32_t shift = static_cast<int32_t>(CeilLog2(up)) - static_cast<int32_t>(CeilLog2(frame_up));
    // The size is taken from the upsampled chunk and rounded up, so 101 columns at an upsampling
    // of 2 give 51.
    VOG_ASSIGN_OR_RETURN(ModularChannel channel,
                         new_channel(DivCeil(chunk.xsize_upsampled, up),
                                     DivCeil(chunk.ysize_upsampled, up), shift, shift));
    const bool is_float = info.bit_depth.floating_point_sample;
    const uint32_t bits = info.bit_depth.bits_per_sample;
    if (!is_float && bits > 31) return VOG_FAILURE("%u-bit extra channel", bits);
    SampleCoding coding;
    coding.bits = bits;
    coding.exponent_bits = info.bit_depth.exponent_bits_per_sample;
    coding.is_float = is_float;
    coding.factor = is_float ? 1.0f : static_cast<float>((uint64_t{1} << bits) - 1);
    const uint64_t sx = shift > 0 ? input.x0 >> shift : input.x0;
    const uint64_t sy = shift > 0 ? input.y0 >> shift : input.y0;
    VOG_RETURN_IF_ERROR(fill(true, e, sx, sy, coding, &channel));
    global.channels.push_back(std::move(channel));
    // The deepest channel decides, since the level's limit holds for the image as a whole.
    max_bit_depth = std::max(max_bit_depth, static_cast<int32_t>(bits) + (is_float ? 0 : 1));
  }
  if (global.channels.size() != channel_count) return VOG_FAILURE("channel count mismatch");
  if (max_bit_depth > bit_depth_limit) {
    return VOG_FAILURE("%d bits exceed the level's %d", max_bit_depth, bit_depth_limit);
  }

  // Palette options and the global palettes.
  if (!lossless) {
    if (xyb) params.channel_palette_global_percent = 0;
    params.lossy_palette = false;
    params.channel_palette_group_percent = 0;
    params.palette_colours = 0;
  }
  float channel_palette_percent = 0;
  if (!(lossless && params.lossy_palette) && (tier < 9 || (modular && bit_depth > 8))) {
    channel_palette_percent = params.channel_palette_global_percent;
  }
  // The largest sample value, 255 at 8 bits. Depths from 63 up are cut off because the shift would
  // overflow a signed 64-bit value.
  int64_t max_value = bit_depth >= 63 ? INT64_MAX : (int64_t{1} << bit_depth) - 1;
  // Skipped for chunks, which keeps their transform list to colour transforms and lets the banded
  // path above defer all sample work.
  if (!chunked) {
    TryGlobalTransforms(&global, &max_bit_depth, &max_value, params, pool,
                        channel_palette_percent);
  }
  const bool zero_tokens = params.modular_settings.zero_tokens;
  // Taken after the palettes, which can put meta channels at the front of the list; the colour
  // transform has to start at the first real channel.
  const size_t first = global.nb_meta_channels;
  const size_t non_meta = global.channels.size() - first;
  // The transform costs one bit and is tried only if the depth stays below the limit afterwards.
  // At a limit of 16, a depth of 14 passes (15 < 16) and 15 does not.
  if (params.colour_transform == 1 && modular && non_meta >= 3 &&
      max_bit_depth + 1 < bit_depth_limit) {
    int32_t type = -1;
    // A negative setting means automatic, 0 means none and a positive one names the type. For
    // automatic lossless frames below tier 6 the type stays -1, so that PrepareStreamSettings can
    // search per stream.
    if (params.lossless_colour_transform < 0) {
      if (!(lossless && tier < 6)) type = kYCoCgType;
    } else if (params.lossless_colour_transform >= 1) {
      type = params.lossless_colour_transform;
    }
    if (type >= 1) {
      ModularTransform rct = ModularTransform::Construct(ModularTransformKind::kRct);
      rct.begin_c = static_cast<uint32_t>(first);
      rct.rct_type = static_cast<uint32_t>(type);
      // The depth grows only if the transform was really applied; a refused one leaves both the
      // image and the count unchanged.
      if (apply(rct, zero_tokens)) ++max_bit_depth;
    }
  }
  if (params.channel_start >= 1) {
    const size_t m = static_cast<size_t>(params.channel_start);
    for (size_t k = global.nb_meta_channels; k + m < global.channels.size(); ++k) {
      // Walks down from channel k + m to channel k through overlapping triples, the next one
      // beginning where the last moved channel went. With m = 5 the transforms begin at k + 3, k +
      // 1 and, for the final single step, k.
      for (size_t j = m; j > 0;) {
        ModularTransform permute = ModularTransform::Construct(ModularTransformKind::kRct);
        if (j == 1) {
          permute.begin_c = static_cast<uint32_t>(k);
          permute.rct_type = 28;
          j -= 1;
        } else {
          permute.begin_c = static_cast<uint32_t>(k + j - 2);
          permute.rct_type = 14;
          j -= 2;
        }
        apply(permute, zero_tokens);
      }
    }
  }
  // Comes after the colour transform so that it works on the decorrelated channels. It is charged
  // two bits and needs the depth to stay below the limit with them.
  if (!chunked && params.responsive == 1 && !global.channels.empty() &&
      max_bit_depth + 2 < bit_depth_limit) {
    const ModularTransform squeeze = ModularTransform::Construct(ModularTransformKind::kSqueeze);
    if (ApplyTransformCandidate(&global, squeeze, default_header, pool, zero_tokens)) {
      max_bit_depth += 2;
    }
  }
  // At the limit there is no bit left for a further colour transform. Setting 0 turns off the
  // search in PrepareStreamSettings, which runs only for a negative value.
  if (max_bit_depth == bit_depth_limit) params.lossless_colour_transform = 0;
  if (max_bit_depth > bit_depth_limit) {
    return VOG_FAILURE("%d bits exceed the level's %d", max_bit_depth, bit_depth_limit);
  }
  // `global` is moved from here and must not be used again; stream 0 is the global image from this
  // point on.
  stream_images[0] = std::move(global);
  // Quantising before the cut means the group streams copy samples that are already multiples of
  // their channel's step.
  if (!lossless) {
    VOG_RETURN_IF_ERROR(QuantizeForLossyCoding(header, metadata, channel_count, max_value));
  }

  // Work items: the modular DC of each DC group, each group per pass, and
  // the global stream in a frame of one group and one pass.
  work_items.clear();
  const uint64_t dc_dim = frame_grid.dc_group_dim;
  const uint64_t group_dim = frame_grid.group_dim;
  for (uint64_t g = 0; g < chunk.num_dc_groups; ++g) {
    // The rectangle is relative to the chunk, while the stream number below is frame-wide. With DC
    // groups of 2048 and chunk_x of 4096, the chunk's first column is frame column 2.
    const uint64_t gx = g % chunk.xsize_dc_groups, gy = g / chunk.xsize_dc_groups;
    ModularStreamWorkItem item;
    item.x0 = dc_dim * gx;
    item.y0 = dc_dim * gy;
    // Groups at the right and bottom edge keep the full size too; StreamPartOfChannel clips them
    // to the channel.
    item.xsize = item.ysize = dc_dim;
    // Channels shifted by at least 3 in both directions go to the DC stream. The upper bound of
    // 1000 acts as no bound, as StreamPartOfChannel refuses shifts above 62.
    item.min_shift = 3;
    item.max_shift = 1000;
    item.number.kind = ModularStreamKind::kModularDc;
    // Chunks are whole DC groups: the chunk position counts in DC groups.
    item.number.group = static_cast<uint32_t>(
        (gx + input.chunk_x / dc_dim) + (gy + input.chunk_y / dc_dim) * frame_grid.xsize_dc_groups);
    work_items.push_back(item);
  }
  for (uint64_t g = 0; g < chunk.num_groups; ++g) {
    const uint64_t gx = g % chunk.xsize_groups, gy = g / chunk.xsize_groups;
    for (uint32_t pass = 0; pass < num_passes; ++pass) {
      ModularStreamWorkItem item;
      item.x0 = group_dim * gx;
      item.y0 = group_dim * gy;
      item.xsize = item.ysize = group_dim;
      int min_shift, max_shift;
      // Each pass takes its own range of shifts, so one group yields one stream per pass over the
      // same rectangle.
      PassDownsamplingShifts(header.passes, pass, &min_shift, &max_shift);
      item.min_shift = min_shift;
      item.max_shift = max_shift;
      item.number.kind = ModularStreamKind::kModularAc;
      item.number.group = static_cast<uint32_t>((gx + input.chunk_x / group_dim) +
                                                (gy + input.chunk_y / group_dim) *
                                                    frame_grid.xsize_groups);
      item.number.pass = pass;
      work_items.push_back(item);
    }
  }
  // Two items can only be one DC group plus one group in one pass, so this test finds the frame or
  // chunk small enough for a global stream.
  if (work_items.size() == 2) {
    ModularStreamWorkItem item;
    item.xsize = chunk.xsize;
    item.ysize = chunk.ysize;
    item.min_shift = 0;
    item.max_shift = 1000;
    item.number.kind = ModularStreamKind::kGlobal;
    work_items.push_back(item);
  }
  // Checked once for all items, because the code below and PrepareChunkStreams index the
  // per-stream lists with these numbers.
  for (const ModularStreamWorkItem& item : work_items) {
    if (StreamIndex(item.number) >= stream_images.size()) {
      return VOG_FAILURE("stream %u outside the frame", StreamIndex(item.number));
    }
  }

  // The streams cut from the global image, in parallel; the global stream's
  // own preparation changes the global image and settings that the others
  // read, so it runs after them.
  stream_channels.assign(stream_images.size(), {});
  // These point into `work_items`, which must not grow or be reassigned while they are in use.
  std::vector<const ModularStreamWorkItem*> group_items;
  const ModularStreamWorkItem* global_item = nullptr;
  for (const ModularStreamWorkItem& item : work_items) {
    if (item.number.kind == ModularStreamKind::kGlobal) {
      global_item = &item;
    } else {
      group_items.push_back(&item);
    }
  }
  // The stream images are cut one global channel at a time; a channel
  // larger than a group lives in the group streams from then on and is
  // freed as soon as it is cut, so that its samples are held about once.
  ModularImage& image = stream_images[0];
  const uint64_t group_dim_limit = frame_grid.group_dim;
  // Only the leading run of small channels stays in the global stream. With groups of 256 and
  // channels of 200×200, 300×100 and 50×50, the second is the first large one, and the third goes
  // to the group streams as well although it would fit.
  size_t first_large = image.nb_meta_channels;
  while (first_large < image.channels.size() && image.channels[first_large].w <= group_dim_limit &&
         image.channels[first_large].h <= group_dim_limit) {
    ++first_large;
  }
  // A chunk of several groups leaves its streams to PrepareChunkStreams,
  // which cuts them batch by batch as they are written, so that only the
  // chunk's global image and one batch are held.
  pending_streams.assign(stream_images.size(), 0);
  prepare_modular = modular;
  if (bands && global_item != nullptr) return VOG_FAILURE("banded chunk with a global stream");
  if (chunked && global_item == nullptr) {
    for (const ModularStreamWorkItem* item : group_items) {
      // Only marked here; the samples stay in the global image, or in the row source for a banded
      // chunk, until PrepareChunkStreams takes them.
      pending_streams[StreamIndex(item->number)] = 1;
    }
    ModularChannelLimits limits;
    limits.max_chan_size = stream_settings[0].max_channel_size;
    limits.group_dim = stream_settings[0].group_dim;
    return CheckGroupChannelShifts(image, limits);
  }
  // A chunk's streams take all of its channels.
  const size_t first_cut = chunked ? image.nb_meta_channels : first_large;
  // The images must exist before the loop below, whose tasks append channels to them.
  for (const ModularStreamWorkItem* item : group_items) {
    VOG_ASSIGN_OR_RETURN(stream_images[StreamIndex(item->number)],
                         ModularImage::Construct(memory_manager, item->xsize, item->ysize,
                                                 image.bitdepth, 0));
  }
  // Channels run one after another and streams in parallel within a channel. Every stream thus
  // receives its channels in ascending order, and no two tasks append to the same stream.
  for (size_t c = first_cut; c < image.channels.size(); ++c) {
    VOG_RETURN_IF_ERROR(RunTasksOrInline(
        pool, static_cast<uint32_t>(group_items.size()),
        [](size_t) -> Status { return STATUS_OK; },
        [&](uint32_t i, size_t) -> Status { return CutStreamChannel(*group_items[i], c); }));
    // Channels before the first large one keep their samples, as the global stream may still code
    // them.
    if (c >= first_large) image.channels[c].plane = ImagePlane();
  }
  VOG_RETURN_IF_ERROR(RunTasksOrInline(
      pool, static_cast<uint32_t>(group_items.size()), [](size_t) -> Status { return STATUS_OK; },
      [&](uint32_t i, size_t) -> Status { return PrepareStreamSettings(*group_items[i], modular); }));
  // Kept out of the parallel step because the tasks there copy stream_settings[0], which this call
  // may change.
  if (global_item != nullptr) VOG_RETURN_IF_ERROR(PrepareStreamSettings(*global_item, modular));

  // Channels larger than a group live in the group streams from here on.
  bool release = false;
  for (size_t c = image.nb_meta_channels; c < image.channels.size(); ++c) {
    ModularChannel& channel = image.channels[c];
    // The flag is never reset, so channels after the first large one are released too, whatever
    // their size. Their shapes stay in the list; only the samples go.
    release |= channel.w > group_dim || channel.h > group_dim;
    if (release) channel.plane = ImagePlane();
  }
  ModularChannelLimits limits;
  limits.max_chan_size = stream_settings[0].max_channel_size;
  limits.group_dim = stream_settings[0].group_dim;
  return CheckGroupChannelShifts(image, limits);
}

Status ModularStreamEncoder::QuantizeForLossyCoding(const FrameHeader& header,
                                                    const ImageMetadata& metadata,
                                                    size_t initial_channels, int64_t max_value) {
  ModularImage& image = stream_images[0];
  channel_quantizers.assign(image.channels.size(), 1);
  const bool responsive = params.responsive == 1;
  const bool xyb = params.colour_transform == 0;
  const float base = responsive ? 0.25f : 0.025f;
  // Brings the steps to the sample range: 1 for 8-bit samples, 1023 / 255 or about 4 for 10-bit
  // ones. XYB has its own scale and is left alone.
  const float scale = xyb ? 1.0f : static_cast<float>(max_value) / 255.0f;
  std::vector<float> quality(3, scale * base * params.distance);
  for (size_t e = 0; e < metadata.num_extra_channels; ++e) {
    float distance = e < params.ec_distances.size() ? params.ec_distances[e] : 0.0f;
    // A negative distance means the frame's own; an extra channel without an entry gets 0 and so
    // stays unquantised.
    if (distance < 0) distance = params.distance;
    const uint32_t bits = metadata.extra_channel_info[e].bit_depth.bits_per_sample;
    quality.push_back(static_cast<float>((uint64_t{1} << std::min<uint32_t>(bits, 32)) - 1) /
                      255.0f * base * distance);
  }
  if (params.modular_settings.tree_learning_fraction == 0) {
    return VOG_FAILURE("lossy modular coding needs tree learning");
  }
  // Also keeps the remainder in the loop below from dividing by 0.
  if (initial_channels == 0) return STATUS_OK;
  const size_t meta = image.nb_meta_channels;
  const size_t count = image.channels.size();
  for (size_t i = meta; i < count; ++i) {
    ModularChannel& channel = image.channels[i];
    // Index into `quality`: the three colour entries, then one per extra channel. A VarDCT image
    // holds extra channels only, so it skips the first three; its channel 0 uses quality[3].
    size_t c = (i - meta) % initial_channels + (header.IsModular() ? 0 : 3);
    if (responsive && initial_channels >= 3 && i + 4 >= count) c = 1;
    if (c >= quality.size()) continue;
    const int32_t shift_sum = std::max(0, channel.hshift) + std::max(0, channel.vshift);
    // Shift sums 0 and 1 share the first table entry, 2 takes the second, and 16 or more the last.
    const size_t k = shift_sum == 0 ? 0 : static_cast<size_t>(std::min(shift_sum, 16) - 1);
    float step;
    if (xyb && c <= 2) {
      const float table = c == 0 ? kLumaSteps[k] : (c == 1 ? kChromaSteps[k] : kXybBSteps[k]);
      step = quality[c] * 4.8f * table;
    } else if (params.lossless_colour_transform != 0 && (c == 1 || c == 2)) {
      step = quality[c] * 0.35f * kChromaSteps[k];
    } else {
      // For 8-bit samples with squeeze at distance 1, the quality is 0.25 and an unshifted channel
      // gets 0.25 × 0.35 × 1.1 × 163.84 = 15.77, used as a step of 15.
      step = quality[c] * 0.35f * 1.1f * kLumaSteps[k];
    }
    // The float constant is really 2^31, which is why the result is held in 64 bits.
    const int64_t q = static_cast<int64_t>(std::min(step, 2147483647.0f));
    // A step of 0 or 1 would change nothing, and a channel without samples has no rows to visit.
    if (q >= 2 && channel.plane.xsize() == channel.w) {
      for (size_t y = 0; y < channel.h; ++y) {
        int32_t* row = channel.Row(y);
        for (size_t x = 0; x < channel.w; ++x) {
          const int64_t v = row[x];
          const int64_t magnitude = (v < 0 ? -v : v);
          // Rounds the magnitude to the nearest multiple of q, with the sign put back below. For q
          // = 15, a sample of -23 gives (23 + 7) / 15 = 2 and becomes -30, while 22 gives 1 and
          // becomes 15. The 64-bit magnitude also covers the most negative sample.
          const int64_t quantized = q * ((magnitude + q / 2) / q);
          row[x] = static_cast<int32_t>(std::min<int64_t>(v < 0 ? -quantized : quantized,
                                                          INT32_MAX));
        }
      }
    }
    // Never 0, so a user of the step can divide by it.
    channel_quantizers[i] = static_cast<uint32_t>(std::max<int64_t>(q, 1));
  }
  return STATUS_OK;
}

Status ModularStreamEncoder::PrepareChunkStreams(const std::vector<ModularStreamNumber>& numbers,
                                                 const ParallelRunnerHandle* pool) {
  std::vector<const ModularStreamWorkItem*> items;
  for (const ModularStreamNumber& number : numbers) {
    const uint32_t index = StreamIndex(number);
    // Unknown numbers and streams already prepared are passed over without an error, so a caller
    // may name a stream again in a later call.
    if (index >= pending_streams.size() || pending_streams[index] == 0) continue;
    for (const ModularStreamWorkItem& item : work_items) {
      if (StreamIndex(item.number) == index) {
        items.push_back(&item);
        break;
      }
    }
  }
  // The global image of a banded chunk has shapes but no samples, so the cutting below would fail
  // on it.
  if (chunk_rows != nullptr) return ReadChunkStreams(items, pool);
  const ModularImage& global = stream_images[0];
  return RunTasksOrInline(
      pool, static_cast<uint32_t>(items.size()), [](size_t) -> Status { return STATUS_OK; },
      [&](uint32_t i, size_t) -> Status {
        const ModularStreamWorkItem& item = *items[i];
        const uint32_t index = StreamIndex(item.number);
        VOG_ASSIGN_OR_RETURN(stream_images[index],
                             ModularImage::Construct(memory_manager, item.xsize, item.ysize,
                                                     global.bitdepth, 0));
        // A chunk's streams take every channel after the meta channels, small ones included.
        for (size_t c = global.nb_meta_channels; c < global.channels.size(); ++c) {
          VOG_RETURN_IF_ERROR(CutStreamChannel(item, c));
        }
        VOG_RETURN_IF_ERROR(PrepareStreamSettings(item, prepare_modular));
        // Cleared last, so a stream whose preparation failed stays pending. The flags are whole
        // bytes, which lets tasks for different streams write theirs at the same time.
        pending_streams[index] = 0;
        return STATUS_OK;
      });
}

bool StreamPartOfChannel(const ModularStreamWorkItem& item, const ModularChannel& channel,
                         uint64_t* col, uint64_t* row, uint64_t* w, uint64_t* h) {
  // The smaller shift decides, so a channel reduced in one direction only still counts as full
  // resolution.
  const int32_t m = std::min(channel.hshift, channel.vshift);
  if (m < item.min_shift || m > item.max_shift) return false;
  // Must come before the shifts below, as shifting by a negative amount or by 64 or more is
  // undefined.
  if (channel.hshift < 0 || channel.vshift < 0 || channel.hshift > 62 || channel.vshift > 62) {
    return false;
  }
  *col = item.x0 >> channel.hshift;
  *row = item.y0 >> channel.vshift;
  *w = channel.w > *col ? std::min(item.xsize >> channel.hshift, channel.w - *col) : 0;
  *h = channel.h > *row ? std::min(item.ysize >> channel.vshift, channel.h - *row) : 0;
  // A group may lie wholly beyond a small channel. For an item at x0 = 256 of size 256 and a
  // channel 200 wide with hshift 1, the column is 128 and the width min(128, 72) = 72; were the
  // channel 100 wide, the width would be 0 and nothing is taken.
  return *w != 0 && *h != 0;
}

Status ModularStreamEncoder::CutStreamChannel(const ModularStreamWorkItem& item, size_t c) {
  const uint32_t index = StreamIndex(item.number);
  const ModularChannel& source = stream_images[0].channels[c];
  uint64_t col, row, w, h;
  if (!StreamPartOfChannel(item, source, &col, &row, &w, &h)) return STATUS_OK;
  // Catches a channel that holds only its shape or whose samples were already freed, before its
  // rows are read.
  if (source.plane.xsize() != source.w || source.plane.ysize() != source.h) {
    return VOG_FAILURE("channel %zu has no samples to cut", c);
  }
  VOG_ASSIGN_OR_RETURN(ModularChannel part,
                       CreateModularChannel(memory_manager, w, h, source.hshift, source.vshift));
  for (size_t y = 0; y < h; ++y) {
    const int32_t* in = source.Row(row + y) + col;
    std::copy(in, in + w, part.Row(y));
  }
  // Pushed together with the image's channel, so both lists have the same order when the cut ends.
  // Only this stream's lists are touched, which is what allows the parallel calls.
  stream_channels[index].push_back(static_cast<uint32_t>(c));
  stream_images[index].channels.push_back(std::move(part));
  return STATUS_OK;
}

Status ModularStreamEncoder::PrepareStreamSettings(const ModularStreamWorkItem& item,
                                                   bool modular) {
  const uint32_t index = StreamIndex(item.number);
  if (index != 0) {
    // Copied before the test for an empty image, so a stream without channels has settings too.
    // stream_settings[0] must not change while such calls run.
    stream_settings[index] = stream_settings[0];
  } else if (frame_grid.num_groups != 1) {
    // In a frame of several groups the global stream keeps the settings it was created with.
    return STATUS_OK;
  }
  ModularEncodingSettings& settings = stream_settings[index];
  ModularImage& image = stream_images[index];
  if (image.channels.empty()) return STATUS_OK;
  const int32_t tier = params.speed_tier;
  const bool lossless = params.IsLossless();

  if (index != 0 && params.distance == 0 && !params.lossy_palette && tier <= 5) {
    int32_t unused_depth = 0;
    int64_t unused_value = 0;
    const float percent = params.decoding_speed != 0 && params.responsive != 0
                              ? 0.0f
                              : params.channel_palette_group_percent;
    // No pool is passed, since this already runs inside a task. The depth and value it reports are
    // dropped, as the level check was made on the global image.
    TryGlobalTransforms(&image, &unused_depth, &unused_value, params, nullptr, percent);
  }

  // Read after the stream's own palettes, which may have added meta channels in front.
  const size_t first = image.nb_meta_channels;
  if (params.colour_transform == 1 && params.modular && lossless &&
      params.lossless_colour_transform < 0 && image.channels.size() - first > 2 && modular &&
      params.responsive == 0 && tier <= 5) {
    const WeightedPredictorHeader default_header;
    // The condition above limits the tier to 5, and the maximum guards against a negative one, so
    // the index stays inside the table.
    const size_t tries = kRctCandidatesByTier[std::max(0, tier)];
    float best_cost = std::numeric_limits<float>::infinity();
    uint32_t best_type = 0;
    for (size_t i = 0; i < tries; ++i) {
      ModularTransform rct = ModularTransform::Construct(ModularTransformKind::kRct);
      rct.begin_c = static_cast<uint32_t>(first);
      rct.rct_type = kRctCandidates[i];
      if (!ApplyTransformCandidate(&image, rct, default_header, nullptr, false)) continue;
      const float cost = EstimateTransformCost(image);
      // Undoing the transform and removing its entry gives the next candidate the same starting
      // image; without the removal the stream would list transforms that were not kept.
      VOG_RETURN_IF_ERROR(InverseTransform(image.transforms.back(), &image, default_header, nullptr));
      image.transforms.pop_back();
      // A strict comparison, so of equal costs the earlier candidate wins, which the list ranks as
      // the better one.
      if (cost < best_cost) {
        best_cost = cost;
        best_type = kRctCandidates[i];
      }
    }
    ModularTransform rct = ModularTransform::Construct(ModularTransformKind::kRct);
    rct.begin_c = static_cast<uint32_t>(first);
    rct.rct_type = best_type;
    // The search left the image untransformed, so the winner is applied once more for good.
    ApplyTransformCandidate(&image, rct, default_header, nullptr, false);
  }

  const int32_t predictor = settings.predictor;
  // Tiers up to 1 compare presets 0 to 4 and tier 2 compares 0 and 1. From tier 3 on, the preset
  // copied from the global settings stays.
  const int32_t presets = tier <= 1 ? 5 : (tier == 2 ? 2 : 0);
  if (presets > 0 && (predictor == kPredictWeighted || predictor == 14 || predictor == 15)) {
    settings.wp_preset = 0;
    float best_cost = std::numeric_limits<float>::infinity();
    for (int32_t preset = 0; preset < presets; ++preset) {
      // Runs on the stream after its palettes and colour transform, because these are the samples
      // that will be predicted.
      VOG_ASSIGN_OR_RETURN(const float cost,
                           EstimateWeightedPredictorCost(image, WeightedPredictorPreset(preset)));
      if (cost < best_cost) {
        best_cost = cost;
        settings.wp_preset = preset;
      }
    }
  }
  return STATUS_OK;
}

}  // namespace vog
