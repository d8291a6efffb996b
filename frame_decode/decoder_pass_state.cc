// SPDX-License-Identifier: BSD-3-Clause
// The decoder pass state: construction, per-frame preparation, group cache
// preparation and the assembly of a frame's render pipeline.
#include "frame_decode/decoder_pass_state.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <new>
#include <utility>

#include "core/icc_profile.h"
#include "core/log2.h"
#include "decode/transform_type.h"
#include "render/stage_factories.h"

namespace vog {
namespace {


}  // namespace

// Holds a frame decoder's set-up and turns each frame header into an ordered list of render
// stages. ConstructDecoderPassState runs once; InitDecoderPassState then clears what belongs to
// the previous frame, including the patches, splines and noise records, which have to be filled in
// again before BuildRenderPipeline asks for them. The bits in used_transforms gather in between
// and decide how much room the coefficient orders and the group caches get. A successful
// BuildRenderPipeline leaves one renderer installed out of three: the pipeline, the integer writer
// or the YCbCr byte writer.
Status ConstructDecoderPassState(DecoderPassState* state, const VogMemoryManager* manager) {
  VOG_RETURN_IF_ERROR(ConstructSharedFrameState(&state->shared_storage, manager, nullptr));
  state->shared = &state->shared_storage;
  state->dc_only_upsampler.reset();
  state->entropy_codes.clear();
  state->context_maps.clear();
  state->inverse_sigma = ImagePlane();
  state->width = 0;
  state->height = 0;
  state->main_output = ImageOutputTarget();
  state->extra_outputs.clear();
  state->unpremultiply_alpha = false;
  state->undo_orientation = 1;
  state->visible_frame_index = 0;
  state->non_visible_frame_index = 0;
  state->used_transforms.store(0, std::memory_order_relaxed);
  // Starts at 0 × 0 because DecodeGroupFromEncoderCoefficients refuses a state whose coefficient
  // image is not empty.
  VOG_ASSIGN_OR_RETURN(state->coefficients, CreateAcCoefficientImage(manager, 0, 0));
  state->render_pipeline.reset();
  state->integer_output.reset();
  state->ycbcr_output.reset();
  state->frame_for_reference.reset(new (std::nothrow) ImagePack(manager, nullptr));
  if (state->frame_for_reference == nullptr) return VOG_FAILURE("reference image allocation");
  state->output_colour = OutputColourInfo();
  return STATUS_OK;
}

Status InitDecoderPassState(DecoderPassState* state, const FrameHeader& header) {
  // A scale of 2 gives 1, 3 gives 0.8 and 0 gives 0.8 to the power -2, or 1.5625. The cast comes
  // before the subtraction so that a scale below 2 yields a negative exponent.
  state->x_dequant_multiplier = powf(0.8f, static_cast<float>(header.x_qm_scale) - 2.0f);
  state->b_dequant_multiplier = powf(0.8f, static_cast<float>(header.b_qm_scale) - 2.0f);
  state->main_output = ImageOutputTarget();
  state->unpremultiply_alpha = false;
  state->extra_outputs.clear();
  state->undo_orientation = 1;
  // Bits left from the previous frame would enlarge the coefficient orders and block buffers for
  // transforms this frame does not use.
  state->used_transforms.store(0, std::memory_order_relaxed);
  // Dropped so that a frame whose flag is set but whose record was not read fails in
  // BuildRenderPipeline instead of drawing an earlier frame's features.
  state->patches.reset();
  state->splines.reset();
  state->noise.reset();
  // Only VarDCT groups drawn from DC use the 8× upsampler, and only images
  // that code 8× weights have it (the default 8× weights are not in this
  // build): other frames go without.
  state->dc_only_upsampler.reset();
  if (!header.IsModular() && header.metadata != nullptr &&
      (header.metadata->transform_data.custom_weights_mask & 4) != 0) {
    // The last argument is the base-2 logarithm of the factor, the form CeilLog2 gives in
    // BuildRenderPipeline: 3 stands for 8×.
    VOG_ASSIGN_OR_RETURN(state->dc_only_upsampler,
                         CreateUpsamplingStage(header.metadata->transform_data, 0, 3));
  }
  // The grid has to describe this frame already. A grid 32 blocks wide gives 36 cells. With no
  // iterations an older plane may remain, but then BuildRenderPipeline adds no stage that takes
  // it.
  if (header.restoration_filter.epf_iters > 0) {
    const FrameGrid& grid = state->shared->frame_grid;
    VOG_ASSIGN_OR_RETURN(state->inverse_sigma,
                         CreateFloatPlane(state->memory_manager(), grid.xsize_blocks + 4,
                                          grid.ysize_blocks + 4));
  }
  return STATUS_OK;
}

Status CoefficientOrderStorageSize(DecoderPassState* state, size_t passes) {
  SharedFrameState* shared = state->shared;
  // The tasks that set transform bits must be done by now, or the size would leave out the orders
  // of a late type.
  const size_t size = CoefficientOrderEnd(state->used_transforms.load(std::memory_order_acquire));
  shared->coefficient_order_size = size;
  const size_t wanted = passes * size;
  // After a larger frame the vector can be longer than wanted, so the length of one pass is to be
  // taken from coefficient_order_size and not from the vector.
  if (shared->coefficient_orders.size() < wanted) shared->coefficient_orders.resize(wanted);
  return STATUS_OK;
}

Status PrepareGroupDecodeCache(GroupDecodeCache* cache, const VogMemoryManager* manager,
                               size_t passes, uint32_t used_transforms) {
  for (size_t i = 0; i < passes && i < cache->non_zero_counts.size(); ++i) {
    // Planes made for an earlier group are kept. The 32 × 32 cells are one per 8 × 8 block of a
    // 256 × 256 group.
    if (cache->non_zero_counts[i].xsize() != 0) continue;
    VOG_ASSIGN_OR_RETURN(cache->non_zero_counts[i],
                         CreateThreePlaneImageOf(manager, 32, 32, sizeof(int32_t)));
  }
  uint64_t area = 0;
  // Finds the largest sample count of a varblock among the types in use: one covering 4 × 4 blocks
  // has 4 * 4 * 64 = 1024 samples.
  for (uint8_t t = 0; t < kNumTransformTypes; ++t) {
    if ((used_transforms & (1u << t)) == 0) continue;
    area = std::max<uint64_t>(area, uint64_t{kCoveredBlocksX[t]} * kCoveredBlocksY[t] * 64);
  }
  // Buffers are replaced only when a larger varblock turns up, so a cache that moves between
  // groups soon stops allocating.
  if (area > cache->max_block_area) {
    cache->max_block_area = area;
    // Seven areas of floats: three for the block, one per channel, and four for the scratch space
    // behind it.
    VOG_ASSIGN_OR_RETURN(cache->float_memory,
                         AllocateAlignedBuffer(manager, area * 7 * sizeof(float), 0));
    // What the flag said of the old 32-bit buffer does not hold for the one allocated next.
    cache->qblock32_zero = false;
    VOG_ASSIGN_OR_RETURN(cache->int32_memory,
                         AllocateAlignedBuffer(manager, area * 3 * sizeof(int32_t), 0));
    VOG_ASSIGN_OR_RETURN(cache->int16_memory,
                         AllocateAlignedBuffer(manager, area * 3 * sizeof(int16_t), 0));
  }
  // Taken again on every call because the buffers may just have been replaced. With a largest area
  // of 1024, scratch starts at float 3072 and has 4096 floats. The pointers stay null while no
  // transform type has needed memory.
  cache->block = cache->float_memory.empty() ? nullptr : cache->float_memory.As<float>();
  cache->scratch = cache->block == nullptr ? nullptr : cache->block + 3 * cache->max_block_area;
  cache->qblock32 = cache->int32_memory.empty() ? nullptr : cache->int32_memory.As<int32_t>();
  cache->qblock16 = cache->int16_memory.empty() ? nullptr : cache->int16_memory.As<int16_t>();
  return STATUS_OK;
}

Status DecoderPassState::AddConversionFromOwnEncoding(RenderPipelineBuilder* builder) {
  // Without a conversion the samples would come out labelled with an
  // encoding they are not in.
  if (!output_colour.cms_installed) {
    return VOG_FAILURE("the output colour encoding differs from the image's own and no "
                       "colour-management module is set (VogDecoderSetCms)");
  }
  ColourEncoding source = output_colour.own_encoding;
  // A profile is generated only for an encoding described by fields; one without them is passed on
  // as it is. Both encodings are local copies, so output_colour keeps its own.
  if (source.have_fields && !CreateIccProfile(&source).ok()) {
    return VOG_FAILURE("ICC profile of the image's colour encoding");
  }
  ColourEncoding destination = output_colour.output_encoding;
  if (destination.have_fields && !CreateIccProfile(&destination).ok()) {
    return VOG_FAILURE("ICC profile of the output colour encoding");
  }
  OutputColourInfo info = output_colour;
  info.output_encoding = std::move(destination);
  VOG_ASSIGN_OR_RETURN(std::unique_ptr<RenderStage> stage,
                       CreateColourConversionStage(info, source, memory_manager()));
  // A null stage with an OK status means that no conversion exists. Here that is an error, whereas
  // a null tone-mapping stage in BuildRenderPipeline just means nothing to add.
  if (stage == nullptr) {
    return VOG_FAILURE("no conversion from the image's colour encoding to the output encoding "
                       "(grey and colour cannot be converted into each other)");
  }
  return builder->AddStage(std::move(stage));
}

bool NeedsBlending(const FrameHeader& header) {
  if (header.frame_type != FrameType::kRegular && header.frame_type != FrameType::kSkipProgressive) {
    return false;
  }
  // A cropped frame needs the canvas around it even in replace mode, since it does not supply
  // those pixels itself.
  if (header.custom_size_or_origin) return true;
  if (header.blending_info.mode != BlendMode::kReplace) return true;
  // One extra channel with another mode is enough, even when the colour is simply replaced.
  for (const BlendingInfo& info : header.extra_channel_blending_info) {
    if (info.mode != BlendMode::kReplace) return true;
  }
  return false;
}

// Each AddStage appends, so the order of the blocks below is the order of rendering. The builder
// is local: an early return leaves the installed renderer in place, though a referable frame has
// by then replaced frame_for_reference.
Status DecoderPassState::BuildRenderPipeline(const FrameHeader& header,
                                             const CodestreamMetadata& metadata,
                                             ImagePack* output, uint32_t options) {
  const ImageMetadata& image = metadata.image_metadata;
  const size_t num_extra = image.num_extra_channels;
  const bool render_noise =
      (options & kPipelineRenderNoise) != 0 && (header.flags & kFrameFlagNoise) != 0;
  const bool referable = header.CanBeReferenced();
  const VogMemoryManager* manager = memory_manager();
  // Made before the stages that write to it, as they are given its bare pointer; it must not be
  // replaced while they can still run.
  if (referable) {
    frame_for_reference.reset(new (std::nothrow) ImagePack(manager, &image));
    if (frame_for_reference == nullptr) return VOG_FAILURE("reference image allocation");
  }
  // Colour takes channels 0 to 2, extra channels follow, and noise comes last. With one alpha
  // channel and noise there are 7 channels, and noise starts at 4.
  RenderPipelineBuilder builder(manager, 3 + num_extra + (render_noise ? 3 : 0),
                                (options & kPipelineFullFrame) != 0);

  if (!HasNoChromaSubsampling(header.chroma_subsampling)) {
    for (size_t c = 0; c < 3; ++c) {
      // The two directions are separate stages: a channel halved both ways gets both, one halved
      // only in width gets the first.
      if (header.chroma_subsampling.HShift(c) != 0) {
        VOG_RETURN_IF_ERROR(builder.AddStage(CreateChromaUpsamplingStage(c, true)));
      }
      if (header.chroma_subsampling.VShift(c) != 0) {
        VOG_RETURN_IF_ERROR(builder.AddStage(CreateChromaUpsamplingStage(c, false)));
      }
    }
  }
  const RestorationFilter& filter = header.restoration_filter;
  if (filter.gab) VOG_RETURN_IF_ERROR(builder.AddStage(CreateGaborSmoothingStage(filter)));
  // The last argument picks the filter pass. One iteration runs pass 1, two run passes 1 and 2,
  // and three run 0, 1 and 2.
  if (filter.epf_iters >= 3) {
    VOG_RETURN_IF_ERROR(builder.AddStage(CreateEpfStage(filter, inverse_sigma, 0)));
  }
  if (filter.epf_iters >= 1) {
    VOG_RETURN_IF_ERROR(builder.AddStage(CreateEpfStage(filter, inverse_sigma, 1)));
  }
  if (filter.epf_iters >= 2) {
    VOG_RETURN_IF_ERROR(builder.AddStage(CreateEpfStage(filter, inverse_sigma, 2)));
  }

  // Extra channels wait for the colour upsampling only if they all share its factor. With colour
  // at 2, factors {2, 2} wait, while {2, 4} are each upsampled here, before patches and splines.
  bool late_extra_upsampling = header.upsampling != 1;
  for (size_t i = 0; i < num_extra && i < header.extra_channel_upsampling.size(); ++i) {
    if (header.extra_channel_upsampling[i] != header.upsampling) late_extra_upsampling = false;
  }
  if (!late_extra_upsampling) {
    for (size_t i = 0; i < num_extra && i < header.extra_channel_upsampling.size(); ++i) {
      const uint32_t u = header.extra_channel_upsampling[i];
      if (u == 1) continue;
      VOG_RETURN_IF_ERROR(
          builder.AddStage(CreateUpsamplingStage(metadata.transform_data, 3 + i, CeilLog2(u))));
    }
  }
  // A frame that codes a feature needs its record; the DC-global section
  // sets it when it reads the feature.
  if ((header.flags & kFrameFlagPatches) != 0) {
    if (patches == nullptr) return VOG_FAILURE("the frame's patches were not decoded");
    VOG_RETURN_IF_ERROR(builder.AddStage(CreatePatchesStage(*patches, image.extra_channel_info)));
  }
  if ((header.flags & kFrameFlagSplines) != 0) {
    if (splines == nullptr) return VOG_FAILURE("the frame's splines were not decoded");
    VOG_RETURN_IF_ERROR(builder.AddStage(CreateSplinesStage(*splines)));
  }
  // Follows patches and splines, which are therefore drawn at the coded resolution. With two
  // waiting extra channels the loop covers channels 0 to 4, otherwise just the three of colour.
  if (header.upsampling != 1) {
    const size_t last = late_extra_upsampling ? 2 + num_extra : 2;
    for (size_t c = 0; c <= last; ++c) {
      VOG_RETURN_IF_ERROR(builder.AddStage(
          CreateUpsamplingStage(metadata.transform_data, c, CeilLog2(header.upsampling))));
    }
  }
  // Comes after upsampling, so noise has the final resolution. The noise channels are filtered
  // first and then added to the colour; they exist because the builder's channel count used the
  // same condition.
  if (render_noise) {
    if (noise == nullptr) return VOG_FAILURE("the frame's noise was not decoded");
    VOG_RETURN_IF_ERROR(builder.AddStage(CreateConvolveNoiseStage(3 + num_extra)));
    VOG_RETURN_IF_ERROR(builder.AddStage(CreateAddNoiseStage(*noise, shared->cmap, 3 + num_extra)));
  }
  // Levels count from 1, so level 1 writes to dc_frames[0]. The samples are stored before the
  // colour transform.
  if (header.lf_level != 0) {
    if (header.lf_level > kNumDcFrames) return VOG_FAILURE("LF level %u", header.lf_level);
    VOG_RETURN_IF_ERROR(builder.AddStage(
        CreateWriteToFloatImageStage(manager, &shared->dc_frames[header.lf_level - 1])));
  }
  if (referable && header.save_before_colour_transform) {
    VOG_RETURN_IF_ERROR(builder.AddStage(
        CreateWriteToImagePackStage(frame_for_reference.get(), output_colour.output_encoding)));
  }
  // Tells whether the samples are linear at this point of the stage list. Every stage added below
  // that changes this must update it, or a transfer curve would be applied twice or left out.
  bool linear = false;
  // The position of the XYB stage, which takes the from-linear stage into
  // its own pass when that comes right after it.
  size_t xyb_stage = SIZE_MAX;
  if (header.colour_transform == ColourTransform::kXyb) {
    VOG_RETURN_IF_ERROR(builder.AddStage(CreateXybStage(output_colour)));
    xyb_stage = builder.num_stages() - 1;
    linear = !output_colour.output_encoding.IsXyb();
  } else if (header.colour_transform == ColourTransform::kYCbCr) {
    VOG_RETURN_IF_ERROR(builder.AddStage(CreateYCbCrStage()));
  }
  auto add_from_linear = [&]() -> Status {
    linear = false;
    // Without an XYB stage the sum wraps to 0, which cannot match here: linear samples come from
    // the XYB or the tone-mapping stage, so the list is not empty. After tone mapping the XYB
    // stage is no longer last and a separate stage is added.
    if (xyb_stage + 1 == builder.num_stages()) {
      VOG_ASSIGN_OR_RETURN(std::unique_ptr<RenderStage> both,
                           CreateXybFromLinearStage(output_colour));
      if (both != nullptr) return builder.ReplaceLastStage(std::move(both));
    }
    VOG_ASSIGN_OR_RETURN(std::unique_ptr<RenderStage> stage, CreateFromLinearStage(output_colour));
    if (stage != nullptr) VOG_RETURN_IF_ERROR(builder.AddStage(std::move(stage)));
    return STATUS_OK;
  };
  if ((options & kPipelineCoalescing) != 0) {
    // Blending works in the output encoding, the one references are stored in, so linear samples
    // are converted first.
    if (NeedsBlending(header)) {
      if (linear) VOG_RETURN_IF_ERROR(add_from_linear());
      VOG_RETURN_IF_ERROR(builder.AddStage(
          CreateBlendingStage(header, *shared, output_colour, output_colour.output_encoding)));
      linear = false;
    }
    // Placed after blending so that the reference holds the composed picture. If blending ran, the
    // samples are already converted and the curve is not applied again.
    if (referable && !header.save_before_colour_transform) {
      if (linear) VOG_RETURN_IF_ERROR(add_from_linear());
      VOG_RETURN_IF_ERROR(builder.AddStage(
          CreateWriteToImagePackStage(frame_for_reference.get(), output_colour.output_encoding)));
      linear = false;
    }
  }
  // Follows the reference write, which keeps spot colours out of later frames' references. The
  // stage takes the extra channel's index i, not the channel number 3 + i used elsewhere.
  if ((options & kPipelineRenderSpotColours) != 0) {
    for (size_t i = 0; i < num_extra; ++i) {
      const ExtraChannelInfo& info = image.extra_channel_info[i];
      if (info.type != ExtraChannelType::kSpotColour) continue;
      VOG_RETURN_IF_ERROR(builder.AddStage(CreateSpotColourStage(i, info.spot_color)));
    }
  }
  // The samples of an image that is not XYB-encoded are in the image's own
  // encoding: another output takes a conversion through the colour-management
  // module, before tone mapping so that it works on the output's encoding.
  if (!image.xyb_encoded && !output_colour.output_is_own_encoding) {
    VOG_RETURN_IF_ERROR(AddConversionFromOwnEncoding(&builder));
  }
  VOG_ASSIGN_OR_RETURN(std::unique_ptr<RenderStage> tone_mapping,
                       CreateToneMappingStage(output_colour));
  if (tone_mapping != nullptr) {
    // Tone mapping takes linear samples and leaves them linear, whatever came before it.
    if (!linear) VOG_RETURN_IF_ERROR(builder.AddStage(CreateToLinearStage(output_colour)));
    VOG_RETURN_IF_ERROR(builder.AddStage(std::move(tone_mapping)));
    linear = true;
  }
  if (linear) {
    const ColourEncoding& own = output_colour.own_encoding;
    const ColourEncoding& out = output_colour.output_encoding;
    // The plain transfer curve serves unless the output differs from the image's own encoding, a
    // module is installed, the image is not CMYK and both encodings agree on being grey.
    if (output_colour.output_is_own_encoding || own.cmyk || own.IsGrey() != out.IsGrey() ||
        !output_colour.cms_installed) {
      VOG_RETURN_IF_ERROR(add_from_linear());
      linear = false;
    } else {
      ColourEncoding linear_output = output_colour.linear_output_encoding;
      if (!CreateIccProfile(&linear_output).ok()) {
        return VOG_FAILURE("ICC profile of the linear output encoding");
      }
      // The profile must be in output_colour before the colour-management stage is created from
      // it.
      output_colour.linear_output_encoding = std::move(linear_output);
      VOG_ASSIGN_OR_RETURN(std::unique_ptr<RenderStage> cms,
                           CreateColourManagementStage(output_colour));
      if (cms != nullptr) VOG_RETURN_IF_ERROR(builder.AddStage(std::move(cms)));
    }
  }
  // Asked once all processing stages are known, since their number is part of the decision. The
  // writer is created before the other renderers are dropped, so a failure keeps the previous one.
  if (CanWriteIntegersDirectly(header, image, main_output, extra_outputs, unpremultiply_alpha,
                               undo_orientation, builder.num_stages())) {
    const FrameGrid& grid = shared->frame_grid;
    VOG_ASSIGN_OR_RETURN(std::unique_ptr<IntegerOutputWriter> writer,
                         IntegerOutputWriter::Create(main_output, width, height, grid.xsize,
                                                     grid.ysize, image, manager));
    render_pipeline.reset();
    ycbcr_output.reset();
    integer_output = std::move(writer);
    return STATUS_OK;
  }
  // The DC-only drawing of groups (before their passes come) needs the
  // pipeline's input planes.
  if (dc_only_upsampler == nullptr &&
      CanWriteYCbCrBytesDirectly(header, image, main_output, extra_outputs, unpremultiply_alpha,
                                 undo_orientation,
                                 used_transforms.load(std::memory_order_acquire),
                                 builder.num_stages())) {
    VOG_ASSIGN_OR_RETURN(std::unique_ptr<YCbCrByteOutput> writer,
                         YCbCrByteOutput::Create(main_output, width, height, header, manager));
    render_pipeline.reset();
    integer_output.reset();
    ycbcr_output = std::move(writer);
    return STATUS_OK;
  }
  if (main_output.HasOutput()) {
    size_t alpha_channel = 0;
    bool has_alpha = false;
    // The first alpha channel is the one used; its channel number counts the three colour
    // channels, so extra channel 0 is 3.
    for (size_t i = 0; i < num_extra; ++i) {
      if (image.extra_channel_info[i].type == ExtraChannelType::kAlpha) {
        alpha_channel = 3 + i;
        has_alpha = true;
        break;
      }
    }
    VOG_RETURN_IF_ERROR(builder.AddStage(CreateWriteToOutputStage(
        main_output, width, height, has_alpha, unpremultiply_alpha, alpha_channel,
        undo_orientation, extra_outputs, manager)));
  } else {
    VOG_RETURN_IF_ERROR(
        builder.AddStage(CreateWriteToImagePackStage(output, output_colour.output_encoding)));
  }
  VOG_ASSIGN_OR_RETURN(std::unique_ptr<RenderPipeline> pipeline,
                       builder.Finalize(shared->frame_grid));
  render_pipeline = std::move(pipeline);
  integer_output.reset();
  ycbcr_output.reset();
  for (size_t i = 0; i < render_pipeline->num_stages(); ++i) {
    VOG_RETURN_IF_ERROR(render_pipeline->stage(i)->IsInitialized());
  }
  return STATUS_OK;
}

}  // namespace vog
