// SPDX-License-Identifier: BSD-3-Clause
// The modular stream encoder of a frame: creation with the settings its
// speed tier, mode and decoding speed call for, and the bookkeeping of its
// streams.
#include "encode_entropy/modular_stream_encoder.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "decode/ma_tree.h"
#include "encode_entropy/modular_entropy_options.h"

namespace vog {
namespace {

// Split properties, most useful first: with squeeze the neighbourhood
// magnitudes lead, without it the weighted predictor's error.
constexpr uint32_t kSqueezeProperties[16] = {0, 1, 4, 5, 6, 7, 8, 15, 9, 10, 11, 12, 13, 14, 2, 3};
constexpr uint32_t kPlainProperties[16] = {0, 1, 15, 9, 10, 11, 12, 13, 14, 2, 3, 4, 5, 6, 7, 8};

// How many of the properties (from the start of the list) tree learning
// keeps at each speed tier, and how many values each is quantised to;
// tiers 6 and above keep the last row.
struct PropertyBudget {
  size_t keep;
  uint64_t max_property_values;
};
constexpr PropertyBudget kPropertyBudgets[7] = {
    {16, 256}, {16, 256}, {10, 96}, {7, 48}, {5, 32}, {4, 24}, {3, 16}};

bool IsLossyOnlyPredictor(int32_t p) {
  return p == 3 || p == 6 || p == 10 || p == 11 || p == 12 || p == 13;
}

// A lossless frame that should decode faster gives up tree learning or the
// weighted predictor, step by step; with squeeze on it takes a fixed tree.
// Reads `responsive` after its automatic value (-1) is settled: read as on,
// the default would give every lossless frame that asks for faster decoding
// a one-leaf tree and grow it past its raw size.
void ApplyDecodingSpeed(const ModularParams& p, ModularEncodingSettings* s) {
  switch (p.decoding_speed) {
    case 0: break;
    case 1: s->tree_mode = 1; break;
    case 2:
      s->tree_mode = 0;
      s->predictor = kPredictGradient;
      break;
    case 3:
      s->tree_learning_fraction = 0;
      s->predictor = kPredictGradient;
      break;
    default:
      s->tree_learning_fraction = 0;
      s->predictor = kPredictZero;
      break;
  }
  if (p.decoding_speed != 0 && p.responsive != 0) {
    s->tree_kind = 0;
    s->tree_learning_fraction = 0;
  }
}

// The properties tree learning may split on, fewer at the faster tiers, and
// the number of values each is quantised to; then the properties of the
// `previous` earlier channels.
void ChooseSplitProperties(const ModularParams& p, bool lossless, bool few_streams,
                           int32_t previous, ModularEncodingSettings* s) {
  const int32_t tier = p.speed_tier;
  std::vector<uint32_t> properties;
  if (p.responsive != 0) {
    properties.assign(std::begin(kSqueezeProperties), std::end(kSqueezeProperties));
  } else {
    properties.assign(std::begin(kPlainProperties), std::end(kPlainProperties));
    if (tier >= 2 && few_streams && lossless) properties.erase(properties.begin() + 1);
  }
  const PropertyBudget& budget = kPropertyBudgets[std::min(std::max(tier, 0), 6)];
  s->max_property_values = budget.max_property_values;
  properties.resize(std::min(budget.keep, properties.size()));
  for (int32_t k = 0; k < previous; ++k) {
    if (tier >= 2) {
      properties.push_back(19 + 4 * static_cast<uint32_t>(k));
    } else {
      for (uint32_t j = 0; j < 4; ++j) properties.push_back(16 + 4 * static_cast<uint32_t>(k) + j);
    }
  }
  s->split_properties = std::move(properties);
}

// The predictor: the caller's where lossy coding allows it, else the one
// the tier, squeeze and the lossy palette call for.
void ChoosePredictor(const ModularParams& p, bool lossless, ModularEncodingSettings* s) {
  const int32_t tier = p.speed_tier;
  if (s->predictor >= 0 && !lossless && IsLossyOnlyPredictor(s->predictor)) s->predictor = -1;
  if (s->predictor == -1) {
    if (tier == 0 && p.modular && lossless && p.responsive == 0) {
      s->predictor = 15;
    } else if (p.responsive != 0 || p.lossy_palette) {
      s->predictor = kPredictZero;
    } else if (p.modular && lossless) {
      s->predictor =
          tier < 7 ? 14 : static_cast<int32_t>(tier == 7 ? kPredictWeighted : kPredictGradient);
    } else {
      s->predictor = kPredictGradient;
    }
  } else if (p.lossy_palette) {
    s->predictor = kPredictZero;
  }
  if (!lossless && (s->predictor == kPredictWeighted || s->predictor == 14 || s->predictor == 15)) {
    s->predictor = kPredictZero;
  }
}

// Whether the squeeze of responsive coding, which adds two bits, fits the
// bits the frame's samples take in the global image before any transform:
// the colour of a modular frame (XYB scaled to 12 bits unless the factors
// are the caller's; integers a bit more than their depth) and the extra
// channels.
bool SqueezeFitsSamples(const FrameHeader& header, const ModularParams& p) {
  if (header.metadata == nullptr) return true;
  const ImageMetadata& image = header.metadata->image_metadata;
  const auto bits = [](const BitDepth& depth, bool as_float) {
    return static_cast<int32_t>(depth.bits_per_sample) + (as_float ? 0 : 1);
  };
  int32_t needed = 0;
  if (header.IsModular()) {
    const bool xyb = p.colour_transform == 0;
    needed = xyb && p.manual_xyb_factors.size() != 3
                 ? 12
                 : bits(image.bit_depth, image.bit_depth.floating_point_sample && !xyb);
  }
  for (const ExtraChannelInfo& info : image.extra_channel_info) {
    needed = std::max(needed, bits(info.bit_depth, info.bit_depth.floating_point_sample));
  }
  return needed + 2 < (p.level == 5 ? 16 : 32);
}

}  // namespace

ValueOrStatus<ModularStreamEncoder> NewModularStreamEncoder(const FrameHeader& header,
                                                            const ModularParams& params,
                                                            bool chunked,
                                                            const VogMemoryManager* manager) {
  ModularStreamEncoder enc;
  enc.memory_manager = manager;
  enc.chunked = chunked;
  enc.modular_frame = header.IsModular();
  enc.frame_grid = FrameGridFromHeader(header);
  enc.params = params;
  enc.num_passes = std::max<uint32_t>(header.passes.num_passes, 1);
  ModularParams& p = enc.params;
  ModularEncodingSettings& s = p.modular_settings;
  const FrameGrid& grid = enc.frame_grid;
  const uint32_t num_dc_groups = static_cast<uint32_t>(grid.num_dc_groups);
  const uint32_t num_groups = static_cast<uint32_t>(grid.num_groups);
  // Stream indices are 32-bit.
  const uint64_t stream_count64 =
      1 + 3 * grid.num_dc_groups + 17 + grid.num_groups * uint64_t{enc.num_passes};
  if (grid.num_groups > UINT32_MAX || stream_count64 > UINT32_MAX) {
    return VOG_FAILURE("frame of %llu groups", static_cast<unsigned long long>(grid.num_groups));
  }
  ModularStreamNumber end_number;
  end_number.kind = ModularStreamKind::kModularAc;
  end_number.pass = enc.num_passes;
  const uint32_t n = ModularStreamIndex(end_number, num_dc_groups, num_groups);
  const bool lossless = params.IsLossless();
  const int32_t tier = p.speed_tier;

  if (p.responsive < 0) p.responsive = lossless ? 0 : 1;
  // A lossy frame without room for the squeeze is coded as one without it
  // (its steps, the XYB scaling and the tree settings are those of whole
  // channels).
  if (p.responsive == 1 && !lossless && !SqueezeFitsSamples(header, p)) p.responsive = 0;
  if (lossless) ApplyDecodingSpeed(p, &s);
  enc.stream_images.reserve(n);
  for (uint32_t i = 0; i < n; ++i) enc.stream_images.push_back(ModularImage::ConstructEmpty(manager));
  const bool few_streams = n < 30;
  s.split_threshold = 82.0f + 14.0f * static_cast<float>(tier);

  const int32_t num_extra = header.metadata != nullptr
                                ? static_cast<int32_t>(header.metadata->image_metadata.num_extra_channels)
                                : 0;
  // One less than the channels of the modular image.
  const int32_t previous = std::max(
      0, std::min(num_extra + (p.modular ? 2 : -1), s.max_previous_channels));
  ChooseSplitProperties(p, lossless, few_streams, previous, &s);
  ChoosePredictor(p, lossless, &s);

  // Ranges of stream kinds that learn trees of their own (VarDCT frames).
  enc.tree_splits = {0};
  if (!header.IsModular()) {
    s.fast_decode_multiplier = 1.0f;
    for (ModularStreamKind kind : {ModularStreamKind::kVarDctDc, ModularStreamKind::kModularDc,
                                   ModularStreamKind::kAcMetadata, ModularStreamKind::kQuantTable,
                                   ModularStreamKind::kModularAc}) {
      ModularStreamNumber number;
      number.kind = kind;
      enc.tree_splits.push_back(ModularStreamIndex(number, num_dc_groups, num_groups));
    }
    enc.block_counts.assign(grid.num_dc_groups, 0);
    enc.extra_dc_precision.assign(grid.num_dc_groups, 0);
  }
  enc.tree_splits.push_back(n);

  s.max_channel_size = grid.group_dim;
  s.group_dim = grid.group_dim;
  enc.stream_settings.assign(n, s);
  if (tier == 7) enc.stream_settings[0].tree_kind = 5;
  if (tier == 8) enc.stream_settings[0].tree_kind = 6;
  enc.stream_settings[0].entropy_options = MakeModularEntropyOptions(p, {}, chunked);

  const bool grey = header.metadata != nullptr &&
                    header.metadata->image_metadata.colour_encoding.IsGrey();
  // The decoder counts the colour channels in its bound on the global tree
  // whatever the frame's encoding (for a VarDCT frame they are not coded as
  // modular channels, yet they count).
  const bool untransformed = header.IsModular()
                                 ? p.colour_transform == 1
                                 : header.colour_transform == ColourTransform::kNone;
  const uint64_t colour = grey && untransformed ? 1 : 3;
  enc.frame_channels = colour + static_cast<uint64_t>(num_extra);
  return enc;
}

uint32_t ModularStreamEncoder::StreamIndex(const ModularStreamNumber& number) const {
  return ModularStreamIndex(number, static_cast<uint32_t>(frame_grid.num_dc_groups),
                            static_cast<uint32_t>(frame_grid.num_groups));
}

void ModularStreamEncoder::ReleaseStream(const ModularStreamNumber& number) {
  const uint32_t index = StreamIndex(number);
  if (index < stream_images.size()) {
    if (index != 0 && chunk_plane_pool != nullptr) {
      for (ModularChannel& channel : stream_images[index].channels) {
        chunk_plane_pool->Give(std::move(channel.plane));
      }
    }
    stream_images[index] = ModularImage::ConstructEmpty(memory_manager);
  }
}

void ModularStreamEncoder::ReleaseAllStreams() {
  for (const ModularStreamWorkItem& item : work_items) ReleaseStream(item.number);
  work_items.clear();
  chunk_rows = nullptr;
  chunk_sources.clear();
  chunk_transforms.clear();
}

uint64_t ModularStreamEncoder::MapStreamedGroupIndex(uint64_t dc_group, uint64_t group,
                                                     const FrameGrid& chunk_grid) const {
  const uint64_t c = std::max<uint64_t>(chunk_grid.xsize_groups, 1);
  const uint64_t d = std::max<uint64_t>(frame_grid.xsize_dc_groups, 1);
  return (group % c) + 8 * (dc_group % d) +
         ((group / c) + 8 * (dc_group / d)) * frame_grid.xsize_groups;
}

}  // namespace vog
