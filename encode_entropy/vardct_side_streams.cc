// VarDCT side data as modular streams: the quantised DC and the block
// metadata of each DC group, and the raw quantisation tables, each with the
// settings of its kind, to be coded under the frame-wide tree.
#include <utility>

#include "encode_entropy/modular_stream_encoder.h"

namespace vog {
namespace {

// Channel size bound of the side-data streams: they are never cut.
constexpr uint64_t kMaxSideChannelSize = 16777215;

}  // namespace

ValueOrStatus<uint32_t> ModularStreamEncoder::SideStreamIndex(ModularStreamKind kind,
                                                              uint64_t dc_group,
                                                              size_t entries) const {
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
  if (params.speed_tier > 2) {
    s.tree_kind = 5;
  } else if (!extra_precision) {
    s.tree_mode = 3;
    s.predictor = params.speed_tier == 2 ? 14 : 15;
    s.tree_kind = 1;
  }
  if (params.decoding_speed != 0) s.tree_kind = 6;
  s.entropy_options = stream_settings[0].entropy_options;
  stream_images[index] = std::move(image);
  return STATUS_OK;
}

Status ModularStreamEncoder::AddBlockMetadataGroup(const Rect& blocks, uint64_t dc_group, bool jpeg,
                                                   const ImagePlane& ytox, const ImagePlane& ytob,
                                                   const ImagePlane& transform_types,
                                                   const ImagePlane& quant_field,
                                                   const ImagePlane& sharpness) {
  VOG_ASSIGN_OR_RETURN(const uint32_t index,
                       SideStreamIndex(ModularStreamKind::kAcMetadata, dc_group, block_counts.size()));
  const uint64_t w = blocks.xsize, h = blocks.ysize;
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
  if (jpeg) {
    s.tree_kind = 2;
  } else if (params.speed_tier >= 7) {
    s.tree_kind = 3;
  } else if (params.speed_tier >= 3) {
    s.tree_kind = 4;
  }
  if (params.speed_tier < 3 && params.jpeg_chroma_from_luma) s.tree_kind = 1;
  s.entropy_options = stream_settings[0].entropy_options;

  VOG_ASSIGN_OR_RETURN(ModularImage image, ModularImage::Construct(memory_manager, w, h, 8, 4));
  for (size_t c = 0; c < 2; ++c) {
    VOG_ASSIGN_OR_RETURN(image.channels[c],
                         CreateModularChannel(memory_manager, tiles_x, tiles_y, 3, 3));
  }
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
      if ((type_row[x] & 1) != 0) {
        types_out[n] = type_row[x] >> 1;
        quant_out[n] = quant_row[x] - 1;
        ++n;
      }
    }
  }
  image.channels[2].w = n;
  block_counts[dc_group] = n;
  stream_images[index] = std::move(image);
  return STATUS_OK;
}

ValueOrStatus<ModularImage> MakeRawQuantTableImage(const VogMemoryManager* manager,
                                                   size_t width, size_t height,
                                                   const std::vector<int32_t>& values) {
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
