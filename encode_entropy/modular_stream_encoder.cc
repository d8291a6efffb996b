// The modular stream encoder of a frame: creation with the settings of its
// speed tier, stream bookkeeping and the global-tree decision.
#include "encode_entropy/modular_stream_encoder.h"

#include <algorithm>
#include <utility>

#include "decode/ma_tree.h"
#include "encode_entropy/modular_entropy_options.h"

namespace vog {
namespace {

// Split properties, most useful first: with squeeze the neighbourhood
// magnitudes lead, without it the weighted predictor's error.
constexpr uint32_t kSqueezeProperties[16] = {0, 1, 4, 5, 6, 7, 8, 15, 9, 10, 11, 12, 13, 14, 2, 3};
// NewModularStreamEncoder keeps only a prefix of this list, so the order decides what a higher
// tier loses: with five entries kept, 0, 1, 15, 9 and 10 remain.
constexpr uint32_t kPlainProperties[16] = {0, 1, 15, 9, 10, 11, 12, 13, 14, 2, 3, 4, 5, 6, 7, 8};

// Channel size bound of the side-data streams: they are never cut.
constexpr uint64_t kMaxSideChannelSize = 16777215;

bool IsLossyOnlyPredictor(int32_t p) {
  return p == 3 || p == 6 || p == 10 || p == 11 || p == 12 || p == 13;
}

}  // namespace

// A global tree is given up for every chunked frame, and otherwise only when all four conditions
// below hold together. The test on responsive wants exactly 0, so a negative, still undecided
// value yields true; the settled copy in the encoder's params has no such value.
bool UsesGlobalTree(const ModularParams& params, bool chunked) {
  if (chunked) return false;
  return !(params.speed_tier >= 1 && params.IsLossless() && params.responsive == 0 &&
           params.custom_fixed_tree.empty());
}

// Settles the open choices in the encoder's own copy of the params, then copies the finished
// settings to every stream. Steps that read a choice must therefore follow the one that settles
// it, and a change to the shared settings has to come before that copy.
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
  // A header that gives zero passes counts as one, so that each group still has a stream.
  enc.num_passes = std::max<uint32_t>(header.passes.num_passes, 1);
  // Both references point into enc.params, so what is settled through them stays with the encoder
  // while the caller's params are left as they were.
  ModularParams& p = enc.params;
  ModularEncodingSettings& s = p.modular_settings;
  const FrameGrid& grid = enc.frame_grid;
  const uint32_t num_dc_groups = static_cast<uint32_t>(grid.num_dc_groups);
  const uint32_t num_groups = static_cast<uint32_t>(grid.num_groups);
  // Stream indices are 32-bit.
  const uint64_t stream_count64 =
      1 + 3 * grid.num_dc_groups + 17 + grid.num_groups * uint64_t{enc.num_passes};
  // The sum is one global stream, three per DC group, 17 quantization tables and one per group and
  // pass: a frame of one group and one pass has 1 + 3 + 17 + 1 = 22. The group count is also
  // tested by itself because a huge one could wrap the product.
  if (grid.num_groups > UINT32_MAX || stream_count64 > UINT32_MAX) {
    return VOG_FAILURE("frame of %llu groups", static_cast<unsigned long long>(grid.num_groups));
  }
  // A pass one past the last gives the end of the stream indices, which serves as the stream count
  // n.
  ModularStreamNumber end_number;
  end_number.kind = ModularStreamKind::kModularAc;
  end_number.pass = enc.num_passes;
  const uint32_t n = ModularStreamIndex(end_number, num_dc_groups, num_groups);
  const bool lossless = params.IsLossless();
  const int32_t tier = p.speed_tier;

  // A predictor set here is no longer -1, so the automatic choice further down is skipped; only a
  // lossy palette still replaces it.
  if (lossless) {
    switch (p.decoding_speed) {
      case 0: break;
      case 1: s.tree_mode = 1; break;
      case 2:
        s.tree_mode = 0;
        s.predictor = kPredictGradient;
        break;
      case 3:
        s.tree_learning_fraction = 0;
        s.predictor = kPredictGradient;
        break;
      default:
        s.tree_learning_fraction = 0;
        s.predictor = kPredictZero;
        break;
    }
    if (p.decoding_speed != 0 && p.responsive != 0) {
      s.tree_kind = 0;
      s.tree_learning_fraction = 0;
    }
  }
  // Every index gets an empty image now, so that later steps can assign by index and use the size
  // of stream_images as the bound for a stream number.
  enc.stream_images.reserve(n);
  for (uint32_t i = 0; i < n; ++i) enc.stream_images.push_back(ModularImage::ConstructEmpty(manager));
  // With one DC group and one pass, 21 streams come before those of the groups, so this holds for
  // up to 8 groups (21 + 8 = 29).
  const bool few_streams = n < 30;
  // A negative value means undecided. It has to be settled before the property list and the
  // predictor are chosen, since both depend on it.
  if (p.responsive < 0) p.responsive = lossless ? 0 : 1;
  s.split_threshold = 82.0f + 14.0f * static_cast<float>(tier);

  std::vector<uint32_t> properties;
  if (p.responsive != 0) {
    properties.assign(std::begin(kSqueezeProperties), std::end(kSqueezeProperties));
  } else {
    properties.assign(std::begin(kPlainProperties), std::end(kPlainProperties));
    // Removes property 1 before the list is shortened, so that another one moves up into the kept
    // prefix: the ten kept at tier 2 are then 0, 15, 9 to 14, 2 and 3.
    if (tier >= 2 && few_streams && lossless) properties.erase(properties.begin() + 1);
  }
  const bool modular = p.modular;
  const int32_t num_extra = header.metadata != nullptr
                                ? static_cast<int32_t>(header.metadata->image_metadata.num_extra_channels)
                                : 0;
  // The number of earlier channels whose properties may be used for a split. The last channel of a
  // modular frame with three colour channels and one extra has 1 + 2 = 3 before it; in a VarDCT
  // frame only extra channels are coded, so one extra gives 0. With no extra channel the -1 is
  // raised to 0.
  const int32_t previous = std::max(
      0, std::min(num_extra + (modular ? 2 : -1), s.max_previous_channels));
  size_t keep;
  if (tier <= 1) {
    keep = properties.size();
    s.max_property_values = 256;
  } else if (tier == 2) {
    keep = 10;
    s.max_property_values = 96;
  } else if (tier == 3) {
    keep = 7;
    s.max_property_values = 48;
  } else if (tier == 4) {
    keep = 5;
    s.max_property_values = 32;
  } else if (tier == 5) {
    keep = 4;
    s.max_property_values = 24;
  } else {
    keep = 3;
    s.max_property_values = 16;
  }
  // The properties of previous channels are appended after this cut, so the tier's limit does not
  // remove them.
  properties.resize(std::min(keep, properties.size()));
  for (int32_t k = 0; k < previous; ++k) {
    // Each previous channel has four properties, starting at 16 + 4k. From tier 2 on only the last
    // of the four is used: 19 for the nearest k = 0, 23 for k = 1.
    if (tier >= 2) {
      properties.push_back(19 + 4 * static_cast<uint32_t>(k));
    } else {
      for (uint32_t j = 0; j < 4; ++j) properties.push_back(16 + 4 * static_cast<uint32_t>(k) + j);
    }
  }
  s.split_properties = std::move(properties);

  // Without lossless coding a requested predictor from this set is dropped, and the automatic
  // choice below takes over.
  if (s.predictor >= 0 && !lossless && IsLossyOnlyPredictor(s.predictor)) s.predictor = -1;
  if (s.predictor == -1) {
    if (tier == 0 && modular && lossless && p.responsive == 0) {
      s.predictor = 15;
    } else if (p.responsive != 0 || p.lossy_palette) {
      s.predictor = kPredictZero;
    } else if (modular && lossless) {
      s.predictor = tier < 7 ? 14 : static_cast<int32_t>(tier == 7 ? kPredictWeighted : kPredictGradient);
    } else {
      s.predictor = kPredictGradient;
    }
  } else if (p.lossy_palette) {
    s.predictor = kPredictZero;
  }
  // The automatic choice gives these three only to lossless frames, so this catches a predictor
  // requested by the caller.
  if (!lossless && (s.predictor == kPredictWeighted || s.predictor == 14 || s.predictor == 15)) {
    s.predictor = kPredictZero;
  }

  // Boundaries that divide the stream indices into ranges. A modular frame has the single range
  // from 0 to n; any other frame also gets the first index of five stream kinds, which makes six
  // ranges.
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
    // The sizes of these two vectors bound the DC group number in AddDcGroup and
    // AddBlockMetadataGroup. In a modular frame they stay empty, so both calls fail there.
    enc.block_counts.assign(grid.num_dc_groups, 0);
    enc.extra_dc_precision.assign(grid.num_dc_groups, 0);
  }
  enc.tree_splits.push_back(n);

  s.max_channel_size = grid.group_dim;
  s.group_dim = grid.group_dim;
  // From here on a change to s reaches no stream. The changes to stream 0 that follow still spread
  // to the streams cut from the global image, because PrepareStreamSettings copies its settings to
  // them.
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
  // Only a grey image without a colour transform counts one colour channel. With one extra channel
  // the total is 2, against 4 when a transform applies.
  const uint64_t colour = grey && untransformed ? 1 : 3;
  enc.frame_channels = colour + static_cast<uint64_t>(num_extra);
  return enc;
}

// Uses the counts of the whole frame even for a chunk, so a stream has the same index whichever
// chunk it belongs to.
uint32_t ModularStreamEncoder::StreamIndex(const ModularStreamNumber& number) const {
  return ModularStreamIndex(number, static_cast<uint32_t>(frame_grid.num_dc_groups),
                            static_cast<uint32_t>(frame_grid.num_groups));
}

// Puts an empty image in the slot instead of erasing it, so the other indices stay valid. A number
// outside the frame is ignored.
void ModularStreamEncoder::ReleaseStream(const ModularStreamNumber& number) {
  const uint32_t index = StreamIndex(number);
  if (index < stream_images.size()) {
    stream_images[index] = ModularImage::ConstructEmpty(memory_manager);
  }
}

// Frees only streams that have a work item; side data such as VarDCT DC, block metadata and
// quantization tables stays. The items must be walked before they are cleared.
void ModularStreamEncoder::ReleaseAllStreams() {
  for (const ModularStreamWorkItem& item : work_items) ReleaseStream(item.number);
  work_items.clear();
  chunk_rows = nullptr;
  chunk_sources.clear();
  chunk_transforms.clear();
}

// Turns a group number counted within the chunk into one counted within the frame, where a DC
// group spans 8 x 8 groups. With 8 groups per chunk row and a frame 2 DC groups and 16 groups
// wide, group 10 of DC group 3 lies in column 2 + 8 = 10 and row 1 + 8 = 9, giving 10 + 9 * 16 =
// 154.
uint64_t ModularStreamEncoder::MapStreamedGroupIndex(uint64_t dc_group, uint64_t group,
                                                     const FrameGrid& chunk_grid) const {
  const uint64_t c = std::max<uint64_t>(chunk_grid.xsize_groups, 1);
  const uint64_t d = std::max<uint64_t>(frame_grid.xsize_dc_groups, 1);
  return (group % c) + 8 * (dc_group % d) +
         ((group / c) + 8 * (dc_group / d)) * frame_grid.xsize_groups;
}

ValueOrStatus<uint32_t> ModularStreamEncoder::SideStreamIndex(ModularStreamKind kind,
                                                              uint64_t dc_group,
                                                              size_t entries) const {
  // Callers pass the size of their own per-DC-group vector, so after success they can index it
  // with dc_group. The test also comes before the number is narrowed to 32 bits.
  if (dc_group >= entries) {
    return VOG_FAILURE("DC group %llu outside the frame", static_cast<unsigned long long>(dc_group));
  }
  ModularStreamNumber number;
  number.kind = kind;
  number.group = static_cast<uint32_t>(dc_group);
  uint32_t index = StreamIndex(number);
  if (index >= stream_images.size()) return VOG_FAILURE("stream %u outside the frame", index);
  return index;
}

Status ModularStreamEncoder::AddDcGroup(uint64_t dc_group, ModularImage image,
                                        bool extra_precision) {
  VOG_ASSIGN_OR_RETURN(const uint32_t index,
                       SideStreamIndex(ModularStreamKind::kVarDctDc, dc_group, extra_dc_precision.size()));
  if (image.channels.size() != 3) return VOG_FAILURE("DC of %zu channels", image.channels.size());
  extra_dc_precision[dc_group] = extra_precision ? 1 : 0;
  ModularEncodingSettings& s = stream_settings[index];
  s.max_channel_size = kMaxSideChannelSize;
  s.predictor = kPredictWeighted;
  s.tree_mode = 1;
  // Above tier 2 the weighted predictor is used with a fixed tree kind. At lower tiers, DC without
  // extra precision switches to predictor 14 or 15 and mode 3, while DC with extra precision keeps
  // the weighted predictor and the general tree kind.
  if (params.speed_tier > 2) {
    s.tree_kind = 5;
  } else if (!extra_precision) {
    s.tree_mode = 3;
    s.predictor = params.speed_tier == 2 ? 14 : 15;
    s.tree_kind = 1;
  }
  // Comes last so that it overrides the tree kind of either case; predictor and tree mode are
  // kept.
  if (params.decoding_speed != 0) s.tree_kind = 6;
  // At creation only stream 0 received entropy options, after the general settings had been
  // copied, so they are fetched from it here.
  s.entropy_options = stream_settings[0].entropy_options;
  stream_images[index] = std::move(image);
  return STATUS_OK;
}

// Packs a DC group's block data into one image of four channels: two maps with a sample per tile
// of 8 x 8 blocks, a two-row list of transform types and quantizer values, and the sharpness of
// each block.
Status ModularStreamEncoder::AddBlockMetadataGroup(const Rect& blocks, uint64_t dc_group, bool jpeg,
                                                   const ImagePlane& ytox, const ImagePlane& ytob,
                                                   const ImagePlane& transform_types,
                                                   const ImagePlane& quant_field,
                                                   const ImagePlane& sharpness) {
  VOG_ASSIGN_OR_RETURN(const uint32_t index,
                       SideStreamIndex(ModularStreamKind::kAcMetadata, dc_group, block_counts.size()));
  const uint64_t w = blocks.xsize, h = blocks.ysize;
  // The tile count is rounded up, so 20 blocks need 3 tiles, while the tile origin below is
  // rounded down. The two cover the same blocks when the rectangle starts at a multiple of 8.
  const uint64_t tiles_x = (w + 7) / 8, tiles_y = (h + 7) / 8;
  const uint64_t tx0 = blocks.x0 >> 3, ty0 = blocks.y0 >> 3;
  const Rect tiles{tx0, ty0, tiles_x, tiles_y};
  if (!blocks.FitsIn(transform_types.xsize(), transform_types.ysize()) ||
      !blocks.FitsIn(quant_field.xsize(), quant_field.ysize()) ||
      !blocks.FitsIn(sharpness.xsize(), sharpness.ysize()) ||
      !tiles.FitsIn(ytox.xsize(), ytox.ysize()) || !tiles.FitsIn(ytob.xsize(), ytob.ysize())) {
    return VOG_FAILURE("block metadata rectangle outside its planes");
  }
  ModularEncodingSettings& s = stream_settings[index];
  s.max_channel_size = kMaxSideChannelSize;
  if (s.predictor != kPredictWeighted) s.tree_mode = 2;
  // JPEG data takes precedence over the tier. Below tier 3 other data keeps the general tree kind,
  // unless chroma from luma replaces it, or the JPEG kind, further down.
  if (jpeg) {
    s.tree_kind = 2;
  } else if (params.speed_tier >= 7) {
    s.tree_kind = 3;
  } else if (params.speed_tier >= 3) {
    s.tree_kind = 4;
  }
  if (params.speed_tier < 3 && params.jpeg_chroma_from_luma) s.tree_kind = 1;
  s.entropy_options = stream_settings[0].entropy_options;

  // All four channels start at w x h. The first three are replaced by channels of other shapes,
  // and the last keeps this size for the sharpness.
  VOG_ASSIGN_OR_RETURN(ModularImage image, ModularImage::Construct(memory_manager, w, h, 8, 4));
  for (size_t c = 0; c < 2; ++c) {
    VOG_ASSIGN_OR_RETURN(image.channels[c],
                         CreateModularChannel(memory_manager, tiles_x, tiles_y, 3, 3));
  }
  // Wide enough for the extreme case in which every block adds an entry to the list.
  VOG_ASSIGN_OR_RETURN(image.channels[2], CreateModularChannel(memory_manager, w * h, 2, 0, 0));
  for (uint64_t y = 0; y < tiles_y; ++y) {
    const int8_t* x_row = ytox.Row<int8_t>(ty0 + y) + tx0;
    const int8_t* b_row = ytob.Row<int8_t>(ty0 + y) + tx0;
    int32_t* x_out = image.channels[0].Row(y);
    int32_t* b_out = image.channels[1].Row(y);
    for (uint64_t x = 0; x < tiles_x; ++x) {
      x_out[x] = x_row[x];
      b_out[x] = b_row[x];
    }
  }
  uint64_t n = 0;
  int32_t* types_out = image.channels[2].Row(0);
  int32_t* quant_out = image.channels[2].Row(1);
  for (uint64_t y = 0; y < h; ++y) {
    const uint8_t* type_row = transform_types.Row<uint8_t>(blocks.y0 + y) + blocks.x0;
    const int32_t* quant_row = quant_field.Row<int32_t>(blocks.y0 + y) + blocks.x0;
    const uint8_t* sharp_row = sharpness.Row<uint8_t>(blocks.y0 + y) + blocks.x0;
    int32_t* sharp_out = image.channels[3].Row(y);
    for (uint64_t x = 0; x < w; ++x) {
      sharp_out[x] = sharp_row[x];
      // Only blocks with bit 0 set add an entry, and the type is in the bits above it: 11 gives
      // type 5, while 10 is skipped. Quantizer values are stored less one, so 1 becomes 0.
      if ((type_row[x] & 1) != 0) {
        types_out[n] = type_row[x] >> 1;
        quant_out[n] = quant_row[x] - 1;
        ++n;
      }
    }
  }
  // Narrows the channel to the entries written; both rows were filled from their start, so nothing
  // has to move.
  image.channels[2].w = n;
  block_counts[dc_group] = n;
  stream_images[index] = std::move(image);
  return STATUS_OK;
}

ValueOrStatus<ModularImage> MakeRawQuantTableImage(const VogMemoryManager* manager,
                                                   size_t width, size_t height,
                                                   const std::vector<int32_t>& values) {
  // This check keeps the running index below in bounds. The values are ordered by channel, then
  // row, then column: in an 8 x 8 table, channel 1, row 2, column 3 is value 64 + 16 + 3 = 83.
  if (values.size() != 3 * width * height) {
    return VOG_FAILURE("raw table of %zu values for %zux%zu", values.size(), width, height);
  }
  VOG_ASSIGN_OR_RETURN(ModularImage image, ModularImage::Construct(manager, width, height, 8, 3));
  size_t i = 0;
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < height; ++y) {
      int32_t* row = image.channels[c].Row(y);
      for (size_t x = 0; x < width; ++x) row[x] = values[i++];
    }
  }
  return image;
}

Status ModularStreamEncoder::AddRawQuantTableStream(size_t width, size_t height,
                                                    const std::vector<int32_t>& values,
                                                    uint32_t table) {
  // The stream count sets aside 17 indices for tables, numbered 0 to 16.
  if (table > 16) return VOG_FAILURE("quantization table kind %u", table);
  ModularStreamNumber number;
  number.kind = ModularStreamKind::kQuantTable;
  number.table = table;
  const uint32_t index = StreamIndex(number);
  if (index >= stream_images.size()) return VOG_FAILURE("stream %u outside the frame", index);
  VOG_ASSIGN_OR_RETURN(stream_images[index],
                       MakeRawQuantTableImage(memory_manager, width, height, values));
  return STATUS_OK;
}

}  // namespace vog
