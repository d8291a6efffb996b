// SPDX-License-Identifier: BSD-3-Clause
// Encoding of one queued frame into its codestream bytes: frame header, TOC
// and sections, handed to the output.
#include "encoder_api/frame_encoder.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "core/bit_writer.h"
#include "core/fields.h"
#include "core/frame_grid.h"
#include "core/image_plane.h"
#include "decode/modular_decode.h"
#include "encode_entropy/modular_frame_input.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encode_entropy/toc_writer.h"
#include "encode_lossy/encoder_pass_state.h"
#include "encode_lossy/noise_curve.h"
#include "encode_lossy/patch_reference_frame.h"
#include "encoder_api/frame_core.h"
#include "encoder_api/frame_from_pixels.h"
#include "encoder_api/frame_header_builder.h"
#include "encoder_api/frame_pixels.h"
#include "encoder_api/group_order.h"
#include "encoder_api/jpeg_frame_encoder.h"
#include "encoder_api/lossless_candidate_search.h"
#include "encoder_api/progressive_passes.h"
#include "encode_lossy/upsampling_weights.h"

namespace vog {

namespace {

// Frames whose pixels the frame core reads into float planes: VarDCT
// frames, and modular frames that are converted to XYB, resampled, sharpened
// for gaborish, searched for patches or whose invisible pixels change. Other
// modular frames are read a strip of rows at a time by the modular encoder.
bool UsesFloatPlanes(const CompressionParams& params, const CodestreamMetadata& metadata) {
  if (!params.modular || params.colour_transform == 0 || params.resampling != 1 ||
      params.ec_resampling != 1 || params.gaborish == 1) {
    return true;
  }
  // The caller's splines join the frame in the frame core.
  if (params.custom_splines != nullptr && !params.custom_splines->empty()) return true;
  if (ModularFrameSearchesPatches(params, metadata.image_metadata.bit_depth.bits_per_sample) &&
      PatchSearchMayFind(PatchSearchOptionsOf(params))) {
    return true;
  }
  const ExtraChannelInfo* alpha = metadata.image_metadata.Find(ExtraChannelType::kAlpha);
  const bool fills_invisible =
      params.keep_invisible == 0 || (params.keep_invisible == -1 && !params.IsLossless());
  return alpha != nullptr && !alpha->alpha_associated && fills_invisible &&
         !params.perceptual_tools_off;
}

// The whole frame from float planes: pass state, header, frame core, TOC.
Status EncodeFloatFrameWhole(const VogMemoryManager* manager, const CompressionParams& params,
                             const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                             const PixelBufferSource& source, const VogCmsInterface& cms,
                             const ParallelRunnerHandle* runner, OutputProcessorWrapper* output,
                             EncoderStats* stats) {
  VOG_ASSIGN_OR_RETURN(PassStatePtr state, NewPassState(manager, metadata, params, cms, runner));
  FrameHeader header(&metadata);
  VOG_RETURN_IF_ERROR(
      BuildFrameHeader(source.xsize, source.ysize, params, state->passes, info, &header));
  VOG_ASSIGN_OR_RETURN(ModularStreamEncoder encoder,
                       NewModularStreamEncoder(header, params, false, manager));
  PixelRect whole;
  whole.xsize = source.xsize;
  whole.ysize = source.ysize;
  std::vector<BitWriter> writers;
  VOG_RETURN_IF_ERROR(EncodeFrameCore(manager, params, info, metadata, source, whole, cms, runner,
                                      &header, &encoder, state.get(), &writers, stats));
  return WriteFrameWithToc(manager, params, &header, state->special_frames, writers, output,
                           stats);
}

}  // namespace

bool UseChunkedEncoding(const CompressionParams& params, const CodestreamMetadata& metadata,
                        const PixelBufferSource& source) {
  if (params.buffering == 0) return false;
  if (params.buffering == -1) {
    if (params.speed_tier < 1) return false;
    if ((params.speed_tier == 1 || params.speed_tier == 2) && params.distance > 0.5f) return false;
    if (params.speed_tier == 3 && params.distance >= 3.0f) return false;
  }
  if (source.xsize <= 2048 && source.ysize <= 2048) return false;
  if (source.jpeg != nullptr) return false;
  if (params.noise == 1 || params.patches == 1) return false;
  if (params.progressive_dc > 0) return false;
  if (params.resampling != 1 || params.ec_resampling != 1) return false;
  if (params.max_error_mode) return false;
  if (params.IsLossless() && params.responsive <= 0) {
    return params.modular ? params.colour_transform == 1 : params.colour_transform == 0;
  }
  return metadata.image_metadata.extra_channel_info.empty() && !params.modular &&
         params.colour_transform == 0;
}

Status WriteModularDcGlobal(bool streaming, const NoiseCurve* noise, ModularStreamEncoder* encoder,
                            BitWriter* writer, EncoderStats* stats,
                            const ParallelRunnerHandle* pool) {
  if (noise != nullptr) VOG_RETURN_IF_ERROR(WriteNoiseCurve(*noise, writer, 4, stats));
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
                   const PixelBufferSource& source, const VogCmsInterface* cms,
                   const ParallelRunnerHandle* runner, OutputProcessorWrapper* output,
                   EncoderStats* stats) {
  if (source.jpeg != nullptr) {
    std::vector<uint8_t> bytes;
    VOG_RETURN_IF_ERROR(EncodeJpegFrame(manager, caller_params, info, metadata, *source.jpeg,
                                        runner, stats, &bytes));
    return AppendBytesToOutput(output, bytes.data(), bytes.size());
  }
  static const VogCmsInterface kNoCms = {};
  CompressionParams params = caller_params;
  // Effort 1 only reaches this path when the fast lossless encoder did not
  // take the frame.
  if (params.speed_tier >= 9) params.speed_tier = 8;
  if (WantsLosslessCandidateSearch(params)) {
    VOG_RETURN_IF_ERROR(
        ChooseLosslessCandidate(manager, caller_params, info, metadata, source, runner, &params));
  }
  if (params.speed_tier < 0) params.speed_tier = 0;
  // YCbCr is for VarDCT frames: a modular frame (lossless ones among them)
  // codes the image's own colours as they are. A DC frame holds the DC of
  // its frame's coded channels and keeps its transform: in YCbCr a grey
  // image codes three channels, of which a frame without a transform would
  // keep only the first (Cb, 0 everywhere).
  if (params.colour_transform == 2 && params.modular && info.frame_type != FrameType::kLfFrame) {
    params.colour_transform = 1;
  }

  VOG_RETURN_IF_ERROR(params.Normalise());
  if (!(params.distance >= 0.0f)) {
    return VOG_FAILURE("distance %g", static_cast<double>(params.distance));
  }
  if (params.progressive_dc == -1) params.progressive_dc = 0;
  if (params.progressive_dc < 0) return VOG_FAILURE("progressive DC %d", params.progressive_dc);
  if (params.ec_resampling < params.resampling) params.ec_resampling = params.resampling;
  // A frame with DC frames codes every channel at full resolution (the
  // header builder refuses anything else): a resampled frame goes without
  // DC frames, whichever of its channels is resampled.
  if (params.resampling > 1 || params.ec_resampling > 1 || info.is_preview) {
    params.progressive_dc = 0;
  }
  // DC frames cover the image and a frame takes its DC from their top-left
  // corner: a cropped frame with more blocks than they have goes without.
  if (params.progressive_dc > 0 && info.dc_level < 4) {
    const uint64_t scale = uint64_t{8} << (3 * info.dc_level);
    if ((source.xsize + 7) / 8 > (metadata.xsize() + scale - 1) / scale ||
        (source.ysize + 7) / 8 > (metadata.ysize() + scale - 1) / scale) {
      params.progressive_dc = 0;
    }
  }
  if (info.dc_level + static_cast<uint32_t>(params.progressive_dc) > 4) {
    return VOG_FAILURE("DC level %u with %d DC frames", info.dc_level, params.progressive_dc);
  }
  if (params.distance != 0.0f && params.distance < 0.001f) {
    return VOG_FAILURE("distance %g", static_cast<double>(params.distance));
  }
  if (source.xsize == 0 || source.ysize == 0) return VOG_FAILURE("empty frame");
  if (metadata.image_metadata.xyb_encoded != (params.colour_transform == 0)) {
    return VOG_FAILURE("colour transform %d in an image %s XYB", params.colour_transform,
                       metadata.image_metadata.xyb_encoded ? "in" : "not in");
  }
  // Frames resampled by 4 or 8 need the kernels the image header carries
  // (written before the first frame when a frame settings object asked).
  const bool extra = !metadata.image_metadata.extra_channel_info.empty();
  for (int32_t factor : {params.resampling, extra ? params.ec_resampling : 1}) {
    if (!HasUpsamplingWeights(metadata.transform_data, static_cast<uint32_t>(factor))) {
      return VOG_FAILURE("the image header has no %dx upsampling weights", factor);
    }
  }
  const VogCmsInterface& frame_cms = cms != nullptr ? *cms : kNoCms;
  if (UseChunkedEncoding(params, metadata, source)) {
    return EncodeFrameChunked(manager, params, info, metadata, source, frame_cms, runner, output,
                              stats);
  }
  return EncodeFrameWhole(manager, params, info, metadata, source, frame_cms, runner, output,
                          stats);
}

Status SectionPermutation(const CompressionParams& params, const FrameGrid& grid,
                          uint64_t num_passes, size_t num_sections,
                          std::vector<uint32_t>* permutation) {
  permutation->clear();
  if (!params.centre_first || num_sections == 1) return STATUS_OK;
  // The groups of every pass follow the group order; the DC global, DC group
  // and AC global sections keep their places.
  const uint64_t num_dc = grid.num_dc_groups, num_groups = grid.num_groups;
  VOG_ASSIGN_OR_RETURN(const std::vector<uint32_t> order,
                       CentreFirstGroupOrder(grid, params.centre_x, params.centre_y));
  std::vector<uint32_t> inverse(order.size());
  for (size_t i = 0; i < order.size(); ++i) inverse[order[i]] = static_cast<uint32_t>(i);
  for (uint64_t i = 0; i < num_dc + 2; ++i) permutation->push_back(static_cast<uint32_t>(i));
  for (uint64_t p = 0; p < num_passes; ++p) {
    const uint32_t base = static_cast<uint32_t>(permutation->size());
    for (uint64_t g = 0; g < num_groups; ++g) permutation->push_back(base + inverse[g]);
  }
  return STATUS_OK;
}

Status WriteFrameWithToc(const VogMemoryManager* manager, const CompressionParams& params,
                         FrameHeader* header, const std::vector<BitWriter>& special_frames,
                         const std::vector<BitWriter>& writers, OutputProcessorWrapper* output,
                         EncoderStats* stats) {
  const FrameGrid grid = FrameGridFromHeader(*header);
  const uint64_t num_dc = grid.num_dc_groups, num_groups = grid.num_groups;
  const uint64_t num_passes = header->passes.num_passes;
  const size_t num_sections = writers.size();
  const bool single = num_sections == 1;
  if (!single && num_sections != num_dc + 2 + num_passes * num_groups) {
    return VOG_FAILURE("%zu sections for a frame of %llu", num_sections,
                       static_cast<unsigned long long>(num_dc + 2 + num_passes * num_groups));
  }
  std::vector<uint32_t> permutation;
  VOG_RETURN_IF_ERROR(
      SectionPermutation(params, grid, num_passes, num_sections, &permutation));
  std::vector<const BitWriter*> sections(num_sections);
  for (size_t i = 0; i < num_sections; ++i) {
    sections[permutation.empty() ? i : permutation[i]] = &writers[i];
  }

  BitWriter frame(manager);
  if (!special_frames.empty()) {
    std::vector<const BitWriter*> ahead;
    for (const BitWriter& w : special_frames) ahead.push_back(&w);
    VOG_RETURN_IF_ERROR(frame.AppendByteAligned(ahead));
  }
  VOG_RETURN_IF_ERROR(WriteBundleNoLayer(header, &frame, stats));
  VOG_RETURN_IF_ERROR(WriteToc(sections, permutation, &frame, stats));
  VOG_RETURN_IF_ERROR(frame.AppendByteAligned(sections));
  VOG_RETURN_IF_ERROR(frame.ZeroPadToByte(12, stats));
  return AppendBytesToOutput(output, frame.data(), frame.WrittenBytes());
}

Status EncodeFrameWhole(const VogMemoryManager* manager, const CompressionParams& params,
                        const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                        const PixelBufferSource& source, const VogCmsInterface& cms,
                        const ParallelRunnerHandle* runner, OutputProcessorWrapper* output,
                        EncoderStats* stats) {
  if (UsesFloatPlanes(params, metadata)) {
    return EncodeFloatFrameWhole(manager, params, info, metadata, source, cms, runner, output,
                                 stats);
  }
  FrameHeader header(&metadata);
  PassLayout layout;
  ChooseProgressivePasses(params, &layout);
  VOG_RETURN_IF_ERROR(BuildFrameHeader(source.xsize, source.ysize, params, layout, info, &header));
  const FrameGrid grid = FrameGridFromHeader(header);
  NoiseCurve noise_curve;
  const NoiseCurve* noise =
      ModularNoiseCurve(params, source, &header, &noise_curve) ? &noise_curve : nullptr;

  VOG_ASSIGN_OR_RETURN(ModularStreamEncoder encoder,
                       NewModularStreamEncoder(header, params, false, manager));
  {
    FrameRectRows rows;
    PixelRect whole;
    whole.xsize = source.xsize;
    whole.ysize = source.ysize;
    // The planes the encoder makes itself (DC frames) have three colour
    // channels whatever the image's colour encoding.
    VOG_RETURN_IF_ERROR(rows.Open(info.input_bit_depth, metadata.image_metadata, source, whole,
                                  !info.needs_colour_transform));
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
  VOG_RETURN_IF_ERROR(WriteModularDcGlobal(false, noise, &encoder, writer(0), stats, runner));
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
  return WriteFrameWithToc(manager, params, &header, {}, writers, output, stats);
}

}  // namespace vog
