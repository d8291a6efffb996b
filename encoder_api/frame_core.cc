// SPDX-License-Identifier: BSD-3-Clause
// The part of a frame encode between its header and its bytes, for frames
// whose pixels are read into float planes.
#include "encoder_api/frame_core.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/image_ops.h"
#include "decode/transform_type.h"
#include "encode_entropy/sample_to_integer.h"
#include "encode_lossy/dequant_table_writer.h"
#include "encode_lossy/downsample.h"
#include "encode_lossy/inverse_gab_filter.h"
#include "encode_lossy/linear_to_xyb.h"
#include "encode_lossy/noise_curve.h"
#include "encode_lossy/own_colour_coding.h"
#include "encode_lossy/patch_reference_frame.h"
#include "encoder_api/filled_row_bands.h"
#include "encoder_api/frame_from_pixels.h"
#include "encoder_api/frame_input_planes.h"
#include "encoder_api/frame_sections.h"
#include "encoder_api/lossy_frame.h"
#include "encoder_api/progressive_passes.h"

namespace vog {
namespace {

// The tools a modular frame in XYB asks of the lossy side: its DC weights
// hold the XYB factors, and the patch search and inverse smoothing run on
// its colour planes.
class FrameLossyTools : public ModularLossyTools {
 public:
  FrameLossyTools(EncoderPassState* state, const ParallelRunnerHandle& pool, EncoderStats* stats)
      : state_(state), pool_(pool), stats_(stats) {}

  Status ApplyInverseGaborish(ThreePlaneImage* colour, float weight) override {
    const float weights[3] = {weight, weight, weight};
    return ApplyInverseGabFilter(colour, Rect{0, 0, colour->xsize(), colour->ysize()}, weights,
                                 pool_);
  }
  Status FindAndSubtractPatches(ThreePlaneImage* colour, bool is_xyb) override {
    return ::vog::FindAndSubtractPatches(colour, state_, pool_, stats_, is_xyb);
  }
  Status SetDcQuantWeights(const float factors[3]) override {
    return ::vog::SetDcQuantWeights(state_->memory_manager, factors, &state_->dequant);
  }

 private:
  EncoderPassState* state_;
  const ParallelRunnerHandle& pool_;
  EncoderStats* stats_;
};

// The pass state's per-frame planes for `grid` (the frame's, or one
// chunk's in streaming mode).
Status PrepareStatePlanes(const FrameHeader& header, const FrameGrid& grid,
                          EncoderPassState* state) {
  const VogMemoryManager* manager = state->memory_manager;
  state->frame_grid = grid;
  const uint64_t bw = grid.xsize_blocks, bh = grid.ysize_blocks;
  VOG_ASSIGN_OR_RETURN(state->transform_types, CreateTransformTypeImage(manager, bw, bh));
  VOG_RETURN_IF_ERROR(FillBytePlane(kUnsetTransformCell, &state->transform_types.cells));
  VOG_ASSIGN_OR_RETURN(state->raw_quant_field, CreatePlane(manager, bw, bh, 4, 0));
  ZeroFillPlane(&state->raw_quant_field);
  VOG_ASSIGN_OR_RETURN(state->epf_sharpness, CreateBytePlane(manager, bw, bh));
  VOG_RETURN_IF_ERROR(FillBytePlane(4, &state->epf_sharpness));
  // The decoder's default chroma-from-luma map, where B follows Y; a frame
  // in the image's own colours states the correlations of its channels.
  VOG_ASSIGN_OR_RETURN(state->cmap, CreateChromaFromLumaMap(manager, grid.xsize, grid.ysize, true));
  if (!header.IsModular() && header.colour_transform != ColourTransform::kXyb) {
    OwnColourCorrelations(header.colour_transform, &state->cmap.base_correlation_x,
                          &state->cmap.base_correlation_b);
    state->cmap.RecomputeDcFactors();
  }
  // Chunks share one set of orders, which room for every type keeps at one
  // stride; a whole frame's orders are sized to its types once they are
  // chosen (ComputeCoefficientOrdersForFrame).
  if (!header.IsModular() && state->streaming_mode) {
    state->coefficient_order_size = kCoefficientOrderSize;
    state->coefficient_orders.resize(size_t{header.passes.num_passes} * kCoefficientOrderSize);
  }
  VOG_ASSIGN_OR_RETURN(state->quant_dc, CreateBytePlane(manager, bw, bh));
  ZeroFillPlane(&state->quant_dc);
  VOG_ASSIGN_OR_RETURN(state->dc_storage, CreateThreePlaneImage(manager, bw, bh));
  state->dc = &state->dc_storage;
  return STATUS_OK;
}

// A copy of `image` whose planes have room for the padding to whole blocks.
ValueOrStatus<ThreePlaneImage> CopyWithRoomToPad(const VogMemoryManager* manager,
                                                 const ThreePlaneImage& image) {
  VOG_ASSIGN_OR_RETURN(
      ThreePlaneImage copy,
      CreateThreePlaneImage(manager, (image.xsize() + 7) / 8 * 8, (image.ysize() + 7) / 8 * 8));
  for (ImagePlane& plane : copy.planes) {
    VOG_RETURN_IF_ERROR(plane.ShrinkTo(image.xsize(), image.ysize()));
  }
  VOG_RETURN_IF_ERROR(CopyThreePlaneImage(image, &copy));
  return copy;
}

// Whether the working pixels of a frame of `header` have their invisible
// pixels filled (FillInvisiblePixels), and how (`*zero_only`).
bool FillsInvisiblePixels(const CompressionParams& params, const ImageMetadata& image,
                          const FrameHeader& header, bool* zero_only) {
  size_t alpha = SIZE_MAX;
  for (size_t e = 0; e < image.extra_channel_info.size() && alpha == SIZE_MAX; ++e) {
    if (image.extra_channel_info[e].type == ExtraChannelType::kAlpha) alpha = e;
  }
  if (alpha == SIZE_MAX || image.extra_channel_info[alpha].alpha_associated ||
      header.frame_type != FrameType::kRegular) {
    return false;
  }
  const bool lossless = params.modular && params.IsLossless();
  const int8_t keep = params.keep_invisible;
  *zero_only = lossless;
  return (keep == 0 || (keep == -1 && !lossless)) && params.ec_resampling == params.resampling &&
         !params.perceptual_tools_off;
}

// The frame's pixels of `read` as the lossy tools start from them: read,
// in the frame's coded colours when the frame converts (XYB or YCbCr),
// invisible pixels filled, padded to whole blocks. `linear`, when given,
// receives the pixels as linear RGB, and `perceptual`, when given (only for
// frames in the image's own colours), as XYB padded like the planes: the
// view of them that the perceptual heuristics read. Without `fill`, the
// pixels are left as converted, neither filled nor padded.
Status ReadWorkingPlanes(const VogMemoryManager* manager, const CompressionParams& params,
                         const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                         const PixelBufferSource& source, const PixelRect& read,
                         const FrameHeader& header, const VogCmsInterface& cms,
                         const ParallelRunnerHandle* runner, FramePlanes* planes,
                         ThreePlaneImage* linear, ThreePlaneImage* perceptual, bool fill = true) {
  const ParallelRunnerHandle pool = runner != nullptr ? *runner : ParallelRunnerHandle();
  VOG_RETURN_IF_ERROR(ReadFramePlanes(manager, info, metadata, source, read, runner, planes));
  const ImageMetadata& image = metadata.image_metadata;
  const bool xyb = header.colour_transform == ColourTransform::kXyb;
  if (!info.needs_colour_transform || (!xyb && perceptual == nullptr)) linear = nullptr;
  if (linear != nullptr) {
    VOG_ASSIGN_OR_RETURN(*linear, CreateThreePlaneImage(manager, read.xsize, read.ysize));
  }
  ThreePlaneImage* to_xyb = xyb ? &planes->colour : perceptual;
  if (!info.needs_colour_transform) to_xyb = nullptr;
  if (to_xyb != nullptr && to_xyb == perceptual) {
    VOG_ASSIGN_OR_RETURN(*perceptual, CopyWithRoomToPad(manager, planes->colour));
  }
  if (to_xyb != nullptr) {
    const ImagePlane* black = planes->black != SIZE_MAX ? &planes->extra[planes->black] : nullptr;
    VOG_RETURN_IF_ERROR(ConvertLinearToXyb(image.colour_encoding, black, pool, to_xyb, cms, linear,
                                           image.IntensityTarget()));
  }
  if (header.colour_transform == ColourTransform::kYCbCr && info.needs_colour_transform) {
    VOG_RETURN_IF_ERROR(ConvertRgbToYCbCr(&planes->colour, pool));
  }
  if (!fill) return STATUS_OK;
  bool zero_only = false;
  if (planes->alpha != SIZE_MAX && FillsInvisiblePixels(params, image, header, &zero_only)) {
    const ImagePlane& alpha = planes->extra[planes->alpha];
    FillInvisiblePixels(&planes->colour, alpha, zero_only);
    if (linear != nullptr) FillInvisiblePixels(linear, alpha, zero_only);
    if (perceptual != nullptr && perceptual->xsize() != 0) {
      FillInvisiblePixels(perceptual, alpha, zero_only);
    }
  }
  if (perceptual != nullptr && perceptual->xsize() != 0) {
    VOG_RETURN_IF_ERROR(PadImageToBlockMultiple(perceptual, 8));
  }
  return PadImageToBlockMultiple(&planes->colour, 8);
}

}  // namespace

void PassStateDeleter::operator()(EncoderPassState* state) const {
  DestroyFrameEncoderState(state);
  delete state;
}

ValueOrStatus<PassStatePtr> NewPassState(const VogMemoryManager* manager,
                                         const CodestreamMetadata& metadata,
                                         const CompressionParams& params,
                                         const VogCmsInterface& cms,
                                         const ParallelRunnerHandle* runner) {
  PassStatePtr state(new (std::nothrow) EncoderPassState());
  if (state == nullptr) return VOG_FAILURE("pass state allocation failed");
  VOG_RETURN_IF_ERROR(InitFrameEncoderState(state.get(), manager, &metadata));
  ChooseProgressivePasses(params, &state->passes);
  state->encode_dc_frame = MakeDcFrameEncoder(manager, params, metadata, &cms, runner);
  state->encode_reference_frame = MakeReferenceFrameEncoder(manager, params, metadata, &cms, runner);
  return state;
}

void SetUpNoise(const CompressionParams& params, bool streaming, bool is_jpeg,
                const ThreePlaneImage& colour, uint64_t xsize, uint64_t ysize,
                FrameHeader* header, NoiseCurve* noise) {
  NoiseOptions options;
  options.photon_noise_iso = params.photon_noise_iso;
  options.manual_noise = params.manual_noise;
  options.distance = params.distance;
  const bool flagged = (header->flags & kFrameFlagNoise) != 0;
  const bool may_estimate = !header->IsModular() && !streaming && !is_jpeg && flagged;
  *noise = NoiseCurve();
  const bool keep = ChooseNoiseCurve(options, xsize, ysize, may_estimate, &colour, noise);
  if (!keep || NoiseCurveIsEmpty(*noise)) header->flags &= ~kFrameFlagNoise;
}

bool ModularNoiseCurve(const CompressionParams& params, const PixelBufferSource& source,
                       FrameHeader* header, NoiseCurve* noise) {
  SetUpNoise(params, /*streaming=*/true, false, ThreePlaneImage(), source.xsize, source.ysize,
             header, noise);
  return (header->flags & kFrameFlagNoise) != 0;
}

Status EncodeFrameCore(const VogMemoryManager* manager, const CompressionParams& params,
                       const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                       const PixelBufferSource& source, const PixelRect& chunk,
                       const VogCmsInterface& cms, const ParallelRunnerHandle* runner,
                       FrameHeader* header, ModularStreamEncoder* encoder,
                       EncoderPassState* state, std::vector<BitWriter>* writers,
                       EncoderStats* stats) {
  const ParallelRunnerHandle pool = runner != nullptr ? *runner : ParallelRunnerHandle();
  if (chunk.xsize == 0 || chunk.ysize == 0 || chunk.x0 > source.xsize ||
      chunk.xsize > source.xsize - chunk.x0 || chunk.y0 > source.ysize ||
      chunk.ysize > source.ysize - chunk.y0) {
    return VOG_FAILURE("chunk outside the frame");
  }
  state->metadata = &metadata;
  const bool streaming = state->streaming_mode;
  const bool vardct = !header->IsModular();
  FrameGrid grid;
  if (streaming) {
    grid.Set(chunk.xsize, chunk.ysize, header->group_size_shift, 0, 0, header->IsModular(), 1);
  } else {
    grid = FrameGridFromHeader(*header);
  }
  VOG_RETURN_IF_ERROR(PrepareStatePlanes(*header, grid, state));

  // The chunk and, in streaming mode, a border of 8 pixels where the frame
  // continues.
  const uint64_t border = streaming ? 8 : 0;
  PixelRect read;
  read.x0 = chunk.x0 > border ? chunk.x0 - border : 0;
  read.y0 = chunk.y0 > border ? chunk.y0 - border : 0;
  read.xsize = std::min(chunk.x0 + chunk.xsize + border, source.xsize) - read.x0;
  read.ysize = std::min(chunk.y0 + chunk.ysize + border, source.ysize) - read.y0;
  state->params = params;
  FramePlanes planes;
  ThreePlaneImage perceptual;
  const bool converts = info.needs_colour_transform && vardct;
  const bool xyb = header->colour_transform == ColourTransform::kXyb;
  // A frame in the image's own colours keeps them for the coefficients;
  // the adaptive quantization (speed tiers up to 5) reads them in XYB.
  const bool have_perceptual =
      converts && !xyb && params.speed_tier <= 5 && !params.perceptual_tools_off;
  const bool have_linear = converts && params.speed_tier <= 2 && (xyb || have_perceptual);
  // The quant refinement reads the linear pixels again, a band of rows and
  // columns at a time, as the sharpness search reads the reference.
  VOG_RETURN_IF_ERROR(ReadWorkingPlanes(manager, params, info, metadata, source, read, *header, cms,
                                        runner, &planes, nullptr,
                                        have_perceptual ? &perceptual : nullptr));
  const ImageMetadata& image = metadata.image_metadata;
  bool zero_only = false;
  const bool fills = planes.alpha != SIZE_MAX &&
                     FillsInvisiblePixels(params, image, *header, &zero_only);

  // The chunk inside the planes read.
  Rect rect{chunk.x0 - read.x0, chunk.y0 - read.y0, (chunk.xsize + 7) / 8 * 8,
            (chunk.ysize + 7) / 8 * 8};
  if (state->initialize_global_state && vardct) {
    ChooseQuantMatrixScale(params, planes.colour, rect, header);
  }
  // Photon noise follows the frame's pixel count, not a chunk's.
  const uint64_t noise_xsize = streaming ? source.xsize : grid.xsize_upsampled;
  const uint64_t noise_ysize = streaming ? source.ysize : grid.ysize_upsampled;
  SetUpNoise(params, streaming, false, planes.colour, noise_xsize, noise_ysize, header,
             &state->noise);
  // The photon-noise curve is one over XYB intensities: a frame in the
  // image's own colours takes it at the levels a decoder reads it at there.
  if (params.photon_noise_iso > 0.0f && header->colour_transform != ColourTransform::kXyb &&
      (header->flags & kFrameFlagNoise) != 0) {
    VOG_ASSIGN_OR_RETURN(state->noise,
                         OwnColourNoiseCurve(state->noise, header->colour_transform,
                                             image.colour_encoding, cms, image.IntensityTarget(),
                                             manager));
    if (NoiseCurveIsEmpty(state->noise)) header->flags &= ~kFrameFlagNoise;
  }
  DownsampleSettings downsample;
  downsample.speed_tier = params.speed_tier;
  downsample.already_downsampled = params.already_downsampled;
  VOG_RETURN_IF_ERROR(DownsampleFrameInput(*header, downsample, false, &planes.colour));
  if (have_perceptual) {
    VOG_RETURN_IF_ERROR(DownsampleFrameInput(*header, downsample, false, &perceptual));
  }
  if (params.ec_resampling != 1 && !params.already_downsampled) {
    const size_t factor = static_cast<size_t>(params.ec_resampling);
    for (size_t e = 0; e < planes.extra.size(); ++e) {
      VOG_ASSIGN_OR_RETURN(ImagePlane small, DownsamplePlane(planes.extra[e], factor));
      // Box averages of float samples fall between the values of a float
      // format of fewer than 32 bits, which modular coding takes only
      // exactly.
      if (e < image.extra_channel_info.size()) {
        RoundPlaneToSampleFormat(image.extra_channel_info[e].bit_depth, &small);
      }
      planes.extra[e] = std::move(small);
    }
  }
  if (!streaming) rect = Rect{0, 0, planes.colour.xsize(), planes.colour.ysize()};

  if (vardct) {
    // Fresh token lists for this frame or chunk; the entropy codes of the
    // passes accumulate over the chunks.
    state->pass_tokens.resize(header->passes.num_passes);
    for (PassTokenData& pass : state->pass_tokens) {
      pass.ac_tokens.assign(grid.num_groups, TokenStream(manager));
    }
    // Rows of the chunk read and converted again, from (0, 0) of the chunk.
    // Every step is per pixel but the filling of invisible pixels, which
    // reads the neighbours filled before: reading some rows of the chunk
    // gives the pixels the working image had there only without it. A
    // frame whose invisible pixels are filled is read again as the working
    // image was (in streaming mode the chunk with its border, whose pixels
    // the fill reads too), from the top a band of rows at a time, and the
    // chunk's rectangles cut from the bands.
    const uint64_t left = chunk.x0 - read.x0, top = chunk.y0 - read.y0;
    const UnfilledRowReader unfilled_colour =
        [&](const VogMemoryManager* rows_manager, uint64_t y0, uint64_t ysize,
            ThreePlaneImage* rows, ImagePlane* alpha) -> Status {
      PixelRect band = read;
      band.y0 += y0;
      band.ysize = ysize;
      FramePlanes again;
      VOG_RETURN_IF_ERROR(ReadWorkingPlanes(rows_manager, params, info, metadata, source, band,
                                            *header, cms, runner, &again, nullptr, nullptr,
                                            /*fill=*/false));
      *rows = std::move(again.colour);
      if (again.alpha == SIZE_MAX) return VOG_FAILURE("rows read again without their alpha");
      *alpha = std::move(again.extra[again.alpha]);
      return STATUS_OK;
    };
    FilledRowBands filled_reference(manager, read.xsize, read.ysize, zero_only, unfilled_colour);
    const ReferenceRowReader read_reference =
        [&](uint64_t y0, uint64_t ysize) -> ValueOrStatus<ThreePlaneImage> {
      if (ysize == 0 || y0 > chunk.ysize || ysize > chunk.ysize - y0) {
        return VOG_FAILURE("reference rows outside the chunk");
      }
      if (fills) return filled_reference.Rows(manager, Rect{left, top + y0, chunk.xsize, ysize});
      PixelRect rows = chunk;
      rows.y0 += y0;
      rows.ysize = ysize;
      FramePlanes again;
      VOG_RETURN_IF_ERROR(ReadWorkingPlanes(manager, params, info, metadata, source, rows, *header,
                                            cms, runner, &again, nullptr, nullptr));
      return std::move(again.colour);
    };
    // The linear pixels of the chunk's `pixels` (from its (0, 0)), read and
    // converted again; a frame in its own colours gives its linear pixels
    // with the XYB ones.
    const UnfilledRowReader unfilled_linear =
        [&](const VogMemoryManager* rows_manager, uint64_t y0, uint64_t ysize,
            ThreePlaneImage* rows, ImagePlane* alpha) -> Status {
      PixelRect band = read;
      band.y0 += y0;
      band.ysize = ysize;
      FramePlanes again;
      ThreePlaneImage rows_perceptual;
      VOG_RETURN_IF_ERROR(ReadWorkingPlanes(rows_manager, params, info, metadata, source, band,
                                            *header, cms, runner, &again, rows,
                                            have_perceptual ? &rows_perceptual : nullptr,
                                            /*fill=*/false));
      if (again.alpha == SIZE_MAX) return VOG_FAILURE("rows read again without their alpha");
      *alpha = std::move(again.extra[again.alpha]);
      return STATUS_OK;
    };
    FilledRowBands filled_linear(manager, read.xsize, read.ysize, zero_only, unfilled_linear);
    const LinearRowReader read_linear =
        [&](const VogMemoryManager* rows_manager,
            const Rect& pixels) -> ValueOrStatus<ThreePlaneImage> {
      if (pixels.empty() || !pixels.FitsIn(chunk.xsize, chunk.ysize)) {
        return VOG_FAILURE("linear pixels outside the chunk");
      }
      if (fills) {
        return filled_linear.Rows(
            rows_manager, Rect{left + pixels.x0, top + pixels.y0, pixels.xsize, pixels.ysize});
      }
      PixelRect rows = chunk;
      rows.x0 += pixels.x0;
      rows.y0 += pixels.y0;
      rows.xsize = pixels.xsize;
      rows.ysize = pixels.ysize;
      FramePlanes again;
      ThreePlaneImage rows_linear, rows_perceptual;
      VOG_RETURN_IF_ERROR(ReadWorkingPlanes(rows_manager, params, info, metadata, source, rows,
                                            *header, cms, runner, &again, &rows_linear,
                                            have_perceptual ? &rows_perceptual : nullptr));
      return rows_linear;
    };
    VOG_RETURN_IF_ERROR(EncodeLossyFrame(*header, have_linear ? &read_linear : nullptr,
                                         have_perceptual ? &perceptual : nullptr, &planes.colour,
                                         rect, read_reference, cms, pool, encoder, state, stats));
    VOG_RETURN_IF_ERROR(ComputeCoefficientOrdersForFrame(state, grid));
    if (!streaming) {
      state->num_histograms = 1;
      state->group_histogram_set.assign(grid.num_groups, 0);
    }
    // Nothing in the frame reads the coefficients after their tokens.
    VOG_RETURN_IF_ERROR(TokenizeCoefficients(*header, pool, state,
                                             /*release_coefficients=*/!state->keep_coefficients));
  }

  FrameLossyTools tools(state, pool, stats);
  // A modular frame carries the caller's splines as they are.
  if (!vardct && !streaming && params.custom_splines != nullptr &&
      !params.custom_splines->empty()) {
    VOG_RETURN_IF_ERROR(state->splines.CopyFrom(*params.custom_splines, manager));
  }
  if (!vardct || !image.extra_channel_info.empty()) {
    ModularFrameInput input;
    input.header = header;
    input.metadata = &image;
    input.colour = vardct ? nullptr : &planes.colour;
    for (const ImagePlane& plane : planes.extra) input.extra_channels.push_back(&plane);
    input.x0 = rect.x0;
    input.y0 = rect.y0;
    input.chunk_grid = grid;
    input.chunk_x = chunk.x0;
    input.chunk_y = chunk.y0;
    input.tools = &tools;
    input.modular = !vardct;
    VOG_RETURN_IF_ERROR(encoder->PrepareStreams(input, runner, stats));
    if (streaming) {
      // A chunk's streams may be left to be cut when they are written: the
      // section writers below write them all at once.
      std::vector<ModularStreamNumber> numbers;
      ModularStreamNumber number;
      number.kind = ModularStreamKind::kModularDc;
      number.group = static_cast<uint32_t>(state->dc_group_index);
      numbers.push_back(number);
      for (uint32_t p = 0; p < header->passes.num_passes; ++p) {
        for (uint64_t g = 0; g < grid.num_groups; ++g) {
          number.kind = ModularStreamKind::kModularAc;
          number.group =
              static_cast<uint32_t>(encoder->MapStreamedGroupIndex(state->dc_group_index, g, grid));
          number.pass = p;
          numbers.push_back(number);
        }
      }
      VOG_RETURN_IF_ERROR(encoder->PrepareChunkStreams(numbers, runner));
    }
    // The streams hold their own copies of the samples.
    planes = FramePlanes();
  }
  if (!streaming) {
    if (UsesGlobalTree(params, false)) {
      VOG_RETURN_IF_ERROR(encoder->BuildGlobalTree(runner));
      VOG_RETURN_IF_ERROR(encoder->TokenizeStreams(runner));
    }
    header->flags &= ~(kFrameFlagPatches | kFrameFlagSplines);
    if (!state->patches.empty()) header->flags |= kFrameFlagPatches;
    if (!state->splines.empty()) header->flags |= kFrameFlagSplines;
  }
  VOG_RETURN_IF_ERROR(WriteFrameSections(*header, state, encoder, pool, writers, stats));
  if (streaming) {
    ModularStreamNumber number;
    number.group = static_cast<uint32_t>(state->dc_group_index);
    number.kind = ModularStreamKind::kVarDctDc;
    encoder->ReleaseStream(number);
    number.kind = ModularStreamKind::kAcMetadata;
    encoder->ReleaseStream(number);
    encoder->ReleaseAllStreams();
  }
  return STATUS_OK;
}

}  // namespace vog
