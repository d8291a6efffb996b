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
#include "encoder_api/frame_pixels.h"
#include "encoder_api/group_order.h"
#include "encoder_api/lossless_candidate_search.h"
#include "encoder_api/progressive_passes.h"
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
  PassLayout layout;
  ChooseProgressivePasses(params, &layout);
  VOG_RETURN_IF_ERROR(WritePassLayoutToHeader(layout, &fh.passes));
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

bool UseChunkedEncoding(const CompressionParams& params, const PixelBufferSource& source) {
  if (params.buffering == 0) return false;
  if (params.buffering == -1) {
    if (params.speed_tier < 1) return false;
    if ((params.speed_tier == 1 || params.speed_tier == 2) && params.distance > 0.5f) return false;
    if (params.speed_tier == 3 && params.distance >= 3.0f) return false;
  }
  if (source.xsize <= 2048 && source.ysize <= 2048) return false;
  if (params.noise == 1 || params.patches == 1) return false;
  if (params.progressive_dc > 0) return false;
  if (params.resampling != 1 || params.ec_resampling != 1) return false;
  if (params.max_error_mode) return false;
  if (params.IsLossless() && params.responsive <= 0) {
    return params.modular ? params.colour_transform == 1 : params.colour_transform == 0;
  }
  return false;
}

Status WriteModularDcGlobal(bool streaming, ModularStreamEncoder* encoder, BitWriter* writer,
                            EncoderStats* stats, const ParallelRunnerHandle* pool) {
  // The DC quantization weights keep their defaults.
  VOG_RETURN_IF_ERROR(writer->WriteBounded(1, 5, stats, [&]() -> Status {
    writer->Write(1, 1);
    return STATUS_OK;
  }));
  VOG_RETURN_IF_ERROR(encoder->WriteGlobalSection(streaming, writer, stats, pool));
  return encoder->WriteStream(writer, stats, 7, ModularStreamNumber());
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
  // take the frame.
  if (params.speed_tier >= 9) params.speed_tier = 8;
  if (WantsLosslessCandidateSearch(params)) {
    VOG_RETURN_IF_ERROR(
        ChooseLosslessCandidate(manager, caller_params, info, metadata, source, runner, &params));
  }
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
  if (UseChunkedEncoding(params, source)) {
    return EncodeFrameChunked(manager, params, info, metadata, source, runner, output, stats);
  }
  return EncodeFrameWhole(manager, params, info, metadata, source, runner, output, stats);
}

Status EncodeFrameWhole(const VogMemoryManager* manager, const CompressionParams& params,
                        const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                        const PixelBufferSource& source, const ParallelRunnerHandle* runner,
                        OutputProcessorWrapper* output, EncoderStats* stats) {
  FrameHeader header(&metadata);
  VOG_RETURN_IF_ERROR(BuildModularFrameHeader(source.xsize, source.ysize, params, info, &header));
  const FrameGrid grid = FrameGridFromHeader(header);

  VOG_ASSIGN_OR_RETURN(ModularStreamEncoder encoder,
                       NewModularStreamEncoder(header, params, false, manager));
  {
    FrameRectRows rows;
    PixelRect whole;
    whole.xsize = source.xsize;
    whole.ysize = source.ysize;
    VOG_RETURN_IF_ERROR(rows.Open(info.input_bit_depth, metadata.image_metadata, source, whole));
    VOG_RETURN_IF_ERROR(encoder.PrepareStreams(
        ModularInputOf(header, metadata.image_metadata, &rows, grid, 0, 0), runner, stats));
  }
  if (UsesGlobalTree(params, false)) {
    VOG_RETURN_IF_ERROR(encoder.BuildGlobalTree(runner));
    VOG_RETURN_IF_ERROR(encoder.TokenizeStreams(runner));
  }

  // Sections in canonical order: DC global, DC groups, AC global, then the
  // groups of each pass; a frame of one group and one pass is one section.
  const uint64_t num_dc = grid.num_dc_groups, num_groups = grid.num_groups;
  const uint64_t num_passes = header.passes.num_passes;
  const bool single = num_groups == 1 && num_passes == 1;
  const size_t num_sections =
      single ? 1 : static_cast<size_t>(num_dc + 2 + num_passes * num_groups);
  std::vector<BitWriter> writers;
  writers.reserve(num_sections);
  for (size_t i = 0; i < num_sections; ++i) writers.emplace_back(manager);
  auto writer = [&](uint64_t index) -> BitWriter* {
    return &writers[single ? 0 : static_cast<size_t>(index)];
  };
  // A section writer keeps room for the worst case of its tokens: each
  // finished section moves to storage of its own size, so that only the
  // sections being written hold such room. (A frame of one section is
  // finished at the end.)
  auto finish = [&](uint64_t index, EncoderStats* section_stats) -> Status {
    if (single) return STATUS_OK;
    BitWriter* w = writer(index);
    VOG_RETURN_IF_ERROR(w->ZeroPadToByte(12, section_stats));
    BitWriter compact(manager);
    VOG_RETURN_IF_ERROR(compact.AppendByteAligned({w}));
    *w = std::move(compact);
    return STATUS_OK;
  };
  VOG_RETURN_IF_ERROR(WriteModularDcGlobal(false, &encoder, writer(0), stats, runner));
  VOG_RETURN_IF_ERROR(finish(0, stats));
  // The DC group sections, then the groups of every pass: one task each,
  // with statistics of its own that join the caller's in section order.
  // The streams of a frame of one section share its writer, in order.
  struct SectionStream {
    uint64_t index;
    ModularStreamNumber number;
    size_t layer;
  };
  std::vector<SectionStream> streams;
  for (uint64_t d = 0; d < num_dc; ++d) {
    ModularStreamNumber number;
    number.kind = ModularStreamKind::kModularDc;
    number.group = static_cast<uint32_t>(d);
    streams.push_back({1 + d, number, 9});
  }
  for (uint64_t p = 0; p < num_passes; ++p) {
    for (uint64_t g = 0; g < num_groups; ++g) {
      ModularStreamNumber number;
      number.kind = ModularStreamKind::kModularAc;
      number.group = static_cast<uint32_t>(g);
      number.pass = static_cast<uint32_t>(p);
      streams.push_back({num_dc + 2 + p * num_groups + g, number, 14});
    }
  }
  std::vector<EncoderStats> section_stats(stats != nullptr ? streams.size() : 0);
  VOG_RETURN_IF_ERROR(RunTasksOrInline(
      single ? nullptr : runner, static_cast<uint32_t>(streams.size()),
      [](size_t) -> Status { return STATUS_OK; },
      [&](uint32_t i, size_t) -> Status {
        const SectionStream& stream = streams[i];
        EncoderStats* own = stats != nullptr ? &section_stats[i] : nullptr;
        VOG_RETURN_IF_ERROR(encoder.WriteStream(writer(stream.index), own, stream.layer,
                                                stream.number));
        return finish(stream.index, own);
      }));
  for (const EncoderStats& own : section_stats) stats->Merge(own);
  for (BitWriter& w : writers) VOG_RETURN_IF_ERROR(w.ZeroPadToByte(12, stats));

  // With the centre-first option the groups of every pass follow the group
  // order; the DC global, DC group and AC global sections keep their places.
  std::vector<uint32_t> permutation;
  if (params.centre_first && !single) {
    VOG_ASSIGN_OR_RETURN(const std::vector<uint32_t> order,
                         CentreFirstGroupOrder(grid, params.centre_x, params.centre_y));
    std::vector<uint32_t> inverse(order.size());
    for (size_t i = 0; i < order.size(); ++i) inverse[order[i]] = static_cast<uint32_t>(i);
    for (uint64_t i = 0; i < num_dc + 2; ++i) permutation.push_back(static_cast<uint32_t>(i));
    for (uint64_t p = 0; p < num_passes; ++p) {
      const uint32_t base = static_cast<uint32_t>(permutation.size());
      for (uint64_t g = 0; g < num_groups; ++g) permutation.push_back(base + inverse[g]);
    }
  }
  std::vector<const BitWriter*> sections(num_sections);
  for (size_t i = 0; i < num_sections; ++i) {
    sections[permutation.empty() ? i : permutation[i]] = &writers[i];
  }

  BitWriter frame(manager);
  VOG_RETURN_IF_ERROR(WriteBundleNoLayer(&header, &frame, stats));
  VOG_RETURN_IF_ERROR(WriteToc(sections, permutation, &frame, stats));
  VOG_RETURN_IF_ERROR(frame.AppendByteAligned(sections));
  VOG_RETURN_IF_ERROR(frame.ZeroPadToByte(12, stats));
  return AppendBytesToOutput(output, frame.data(), frame.WrittenBytes());
}

}  // namespace vog
