// Encoding of one queued frame into its codestream bytes: frame header, TOC
// and sections, handed to the output.
#include "encoder_api/frame_encoder.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "core/bit_writer.h"
#include "core/fields.h"
#include "core/frame_grid.h"
#include "core/image_plane.h"
#include "encode_entropy/toc_writer.h"
#include "decode/modular_decode.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encoder_api/jpeg_frame_encoder.h"

namespace vog {

namespace {

BlendingInfo BlendingFrom(const VogBlendInfo& blend) {
  BlendingInfo info;
  info.mode = static_cast<BlendMode>(blend.blend_mode);
  info.source = blend.source;
  info.alpha_channel = blend.alpha;
  info.clamp = blend.clamp != 0;
  return info;
}

// Bits per sample of caller samples of `type` under `depth`, for integer
// channels whose coded depth is `coded_bits`.
uint32_t InputBits(const VogBitDepth& depth, VogDataType type, uint32_t coded_bits) {
  switch (depth.type) {
    case VOG_BIT_DEPTH_FROM_CODESTREAM:
      return coded_bits;
    case VOG_BIT_DEPTH_CUSTOM:
      return depth.bits_per_sample;
    case VOG_BIT_DEPTH_FROM_PIXEL_FORMAT:
      break;
  }
  switch (type) {
    case VOG_DATA_TYPE_FLOAT32:
      return 32;
    case VOG_DATA_TYPE_UINT8:
      return 8;
    case VOG_DATA_TYPE_UINT16:
    case VOG_DATA_TYPE_FLOAT16:
      return 16;
  }
  return 0;
}

// The frame's colour and extra channels as float planes of the frame size.
struct FramePlanes {
  ThreePlaneImage colour;
  std::vector<ImagePlane> extra;
};

Status ReadFramePlanes(const VogMemoryManager* manager, const FrameEncodeInfo& info,
                       const ImageMetadata& metadata, const PixelBufferSource& source,
                       const ParallelRunnerHandle* runner, FramePlanes* planes) {
  const uint64_t xsize = source.xsize, ysize = source.ysize;
  if (source.channels.empty() || !source.channels[0].set) return VOG_FAILURE("no colour buffer");
  const ChannelBuffer& colour = source.channels[0];
  const size_t colour_channels = metadata.colour_encoding.IsGrey() ? 1 : 3;
  const uint32_t format_channels = colour.format.num_channels;
  if (format_channels < colour_channels) return VOG_FAILURE("too few colour channels");
  const bool interleaved_alpha = format_channels == 2 || format_channels == 4;
  VOG_ASSIGN_OR_RETURN(planes->colour, CreateThreePlaneImage(manager, xsize, ysize));
  const uint32_t colour_bits = InputBits(info.input_bit_depth, colour.format.data_type,
                                         metadata.bit_depth.bits_per_sample);
  for (size_t c = 0; c < colour_channels; ++c) {
    VOG_RETURN_IF_ERROR(
        ConvertChannelToFloat(colour, c, colour_bits, runner, &planes->colour.Plane(c)));
  }
  if (colour_channels == 1) {
    for (size_t c = 1; c < 3; ++c) {
      for (uint64_t y = 0; y < ysize; ++y) {
        memcpy(planes->colour.Row<float>(c, y), planes->colour.Row<float>(0, y),
               xsize * sizeof(float));
      }
    }
  }
  bool alpha_pending = interleaved_alpha;
  for (size_t e = 0; e < metadata.extra_channel_info.size(); ++e) {
    const ExtraChannelInfo& ec = metadata.extra_channel_info[e];
    VOG_ASSIGN_OR_RETURN(ImagePlane plane, CreateFloatPlane(manager, xsize, ysize));
    if (alpha_pending && ec.type == ExtraChannelType::kAlpha) {
      alpha_pending = false;
      const uint32_t bits = InputBits(info.input_bit_depth, colour.format.data_type,
                                      ec.bit_depth.bits_per_sample);
      VOG_RETURN_IF_ERROR(ConvertChannelToFloat(colour, format_channels - 1, bits, runner, &plane));
    } else {
      if (e + 1 >= source.channels.size() || !source.channels[e + 1].set) {
        return VOG_FAILURE("extra channel %zu has no samples", e);
      }
      const ChannelBuffer& buffer = source.channels[e + 1];
      const uint32_t bits = InputBits(info.input_bit_depth, buffer.format.data_type,
                                      ec.bit_depth.bits_per_sample);
      VOG_RETURN_IF_ERROR(ConvertChannelToFloat(buffer, 0, bits, runner, &plane));
    }
    planes->extra.push_back(std::move(plane));
  }
  return STATUS_OK;
}

}  // namespace

Status BuildModularFrameHeader(uint64_t xsize, uint64_t ysize, const CompressionParams& params,
                               const FrameEncodeInfo& info, FrameHeader* header) {
  FrameHeader& fh = *header;
  const CodestreamMetadata& metadata = *fh.metadata;
  const size_t num_extra = metadata.image_metadata.extra_channel_info.size();
  fh.frame_type = FrameType::kRegular;
  fh.encoding = FrameEncoding::kModular;
  fh.is_last = info.is_last;
  fh.name = info.name;
  fh.flags = 0;
  if (params.colour_transform != 1) {
    return VOG_FAILURE("modular frames are written without a colour transform");
  }
  fh.colour_transform = ColourTransform::kNone;
  const int32_t shift = params.modular_group_size_shift;
  if (shift > 3) return VOG_FAILURE("group size shift %d", shift);
  fh.group_size_shift = shift >= 0 ? static_cast<uint32_t>(shift)
                                   : (xsize <= 400 && ysize <= 400 ? 2u : 1u);
  fh.passes.num_passes = 1;
  fh.passes.num_downsample = 0;
  fh.upsampling = 1;
  fh.extra_channel_upsampling.assign(num_extra, 1);
  // Lossless frames have no restoration filters.
  fh.restoration_filter.all_default = false;
  fh.restoration_filter.gab = false;
  fh.restoration_filter.epf_iters =
      params.epf_iterations > 0 ? static_cast<uint32_t>(params.epf_iterations) : 0u;
  fh.x0 = info.crop_x0;
  fh.y0 = info.crop_y0;
  if (xsize > UINT32_MAX || ysize > UINT32_MAX) return VOG_FAILURE("frame too large");
  fh.frame_xsize = static_cast<uint32_t>(xsize);
  fh.frame_ysize = static_cast<uint32_t>(ysize);
  fh.custom_size_or_origin = info.crop_x0 != 0 || info.crop_y0 != 0 ||
                             xsize != fh.DefaultXSize() || ysize != fh.DefaultYSize();
  VogBlendInfo blend = {};
  blend.blend_mode = info.blend_mode;
  blend.source = info.blend_source;
  blend.alpha = info.blend_alpha_channel;
  blend.clamp = info.blend_clamp;
  if (blend.blend_mode > 4) return VOG_FAILURE("blend mode %u", blend.blend_mode);
  fh.blending_info = BlendingFrom(blend);
  fh.extra_channel_blending_info.clear();
  for (size_t e = 0; e < num_extra; ++e) {
    const VogBlendInfo& ec =
        e < info.extra_channel_blend.size() ? info.extra_channel_blend[e] : blend;
    if (ec.blend_mode > 4) return VOG_FAILURE("blend mode %u", ec.blend_mode);
    fh.extra_channel_blending_info.push_back(BlendingFrom(ec));
  }
  fh.animation_frame.duration = info.duration;
  fh.animation_frame.timecode = info.timecode;
  if (info.save_as_reference > 3) return VOG_FAILURE("reference slot %u", info.save_as_reference);
  fh.save_as_reference = info.save_as_reference;
  return STATUS_OK;
}

Status EncodeFrame(const VogMemoryManager* manager, const CompressionParams& caller_params,
                   const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                   const PixelBufferSource& source, const ParallelRunnerHandle* runner,
                   OutputProcessorWrapper* output, EncoderStats* stats) {
  if (source.jpeg != nullptr) {
    std::vector<uint8_t> bytes;
    VOG_RETURN_IF_ERROR(EncodeJpegFrame(manager, caller_params, info, metadata, *source.jpeg,
                                        runner, stats, &bytes));
    return AppendBytesToOutput(output, bytes.data(), bytes.size());
  }
  CompressionParams params = caller_params;
  // Effort 1 only reaches this path when the fast lossless encoder did not
  // take the frame; effort 11's candidate search is not run.
  if (params.speed_tier >= 9) params.speed_tier = 8;
  if (params.speed_tier < 0) params.speed_tier = 0;
  if (params.resampling <= 0) params.resampling = 1;
  if (params.ec_resampling <= 0) params.ec_resampling = params.resampling;
  if (params.ec_resampling < params.resampling) params.ec_resampling = params.resampling;
  if (!params.modular || params.colour_transform == 0 || metadata.image_metadata.xyb_encoded) {
    return VOG_FAILURE("lossy (VarDCT or XYB) frames are not available");
  }
  if (params.distance < 0) return VOG_FAILURE("negative distance");
  if (params.resampling != 1 || params.ec_resampling != 1) {
    return VOG_FAILURE("resampled frames are not available");
  }
  if (source.xsize == 0 || source.ysize == 0) return VOG_FAILURE("empty frame");

  FrameHeader header(&metadata);
  VOG_RETURN_IF_ERROR(BuildModularFrameHeader(source.xsize, source.ysize, params, info, &header));
  const FrameGrid grid = FrameGridFromHeader(header);

  FramePlanes planes;
  VOG_RETURN_IF_ERROR(
      ReadFramePlanes(manager, info, metadata.image_metadata, source, runner, &planes));

  VOG_ASSIGN_OR_RETURN(ModularStreamEncoder encoder,
                       NewModularStreamEncoder(header, params, false, manager));
  ModularFrameInput input;
  input.header = &header;
  input.metadata = &metadata.image_metadata;
  input.colour = &planes.colour;
  for (const ImagePlane& plane : planes.extra) input.extra_channels.push_back(&plane);
  input.chunk_grid = grid;
  input.modular = true;
  VOG_RETURN_IF_ERROR(encoder.PrepareStreams(input, runner, stats));
  if (UsesGlobalTree(params, false)) {
    VOG_RETURN_IF_ERROR(encoder.BuildGlobalTree(runner));
    VOG_RETURN_IF_ERROR(encoder.TokenizeStreams(runner));
  }

  // Sections in canonical order: DC global, DC groups, AC global, AC groups;
  // a frame of one group is one section.
  const uint64_t num_dc = grid.num_dc_groups, num_groups = grid.num_groups;
  const bool single = num_groups == 1;
  const size_t num_sections = single ? 1 : static_cast<size_t>(num_dc + 2 + num_groups);
  std::vector<BitWriter> writers;
  writers.reserve(num_sections);
  for (size_t i = 0; i < num_sections; ++i) writers.emplace_back(manager);
  auto writer = [&](uint64_t index) -> BitWriter* {
    return &writers[single ? 0 : static_cast<size_t>(index)];
  };
  {
    BitWriter* global = writer(0);
    // The DC quantization weights keep their defaults.
    VOG_RETURN_IF_ERROR(global->WriteBounded(1, 5, stats, [&]() -> Status {
      global->Write(1, 1);
      return STATUS_OK;
    }));
    VOG_RETURN_IF_ERROR(encoder.WriteGlobalSection(false, global, stats));
    VOG_RETURN_IF_ERROR(encoder.WriteStream(global, stats, 7, ModularStreamNumber()));
  }
  for (uint64_t d = 0; d < num_dc; ++d) {
    ModularStreamNumber number;
    number.kind = ModularStreamKind::kModularDc;
    number.group = static_cast<uint32_t>(d);
    VOG_RETURN_IF_ERROR(encoder.WriteStream(writer(1 + d), stats, 9, number));
  }
  for (uint64_t g = 0; g < num_groups; ++g) {
    ModularStreamNumber number;
    number.kind = ModularStreamKind::kModularAc;
    number.group = static_cast<uint32_t>(g);
    VOG_RETURN_IF_ERROR(encoder.WriteStream(writer(num_dc + 2 + g), stats, 14, number));
  }
  std::vector<const BitWriter*> sections;
  for (BitWriter& w : writers) {
    VOG_RETURN_IF_ERROR(w.ZeroPadToByte(12, stats));
    sections.push_back(&w);
  }

  BitWriter frame(manager);
  VOG_RETURN_IF_ERROR(WriteBundleNoLayer(&header, &frame, stats));
  VOG_RETURN_IF_ERROR(WriteToc(sections, {}, &frame, stats));
  VOG_RETURN_IF_ERROR(frame.AppendByteAligned(sections));
  VOG_RETURN_IF_ERROR(frame.ZeroPadToByte(12, stats));
  return AppendBytesToOutput(output, frame.data(), frame.WrittenBytes());
}

}  // namespace vog
