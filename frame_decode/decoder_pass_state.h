// SPDX-License-Identifier: BSD-3-Clause
// The decoder's state across the frames of one codestream: the shared frame
// state, what only decoding needs (AC entropy codes, filter planes, output
// targets, reference frame in the making) and the assembly of each frame's
// render pipeline.
#ifndef FRAME_DECODE_DECODER_PASS_STATE_H_
#define FRAME_DECODE_DECODER_PASS_STATE_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include <vog/memory_manager.h>

#include "core/ac_coefficient_image.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/image_pack.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "decode/entropy_code.h"
#include "decode/shared_frame_state.h"
#include "render/image_output_target.h"
#include "render/integer_output_writer.h"
#include "render/output_colour_info.h"
#include "render/render_pipeline.h"
#include "render/render_stage.h"
#include "render/ycbcr_byte_output.h"

namespace vog {

// Bits of the options word of BuildRenderPipeline.
inline constexpr uint32_t kPipelineFullFrame = 1u << 0;
inline constexpr uint32_t kPipelineCoalescing = 1u << 8;
inline constexpr uint32_t kPipelineRenderSpotColours = 1u << 16;
inline constexpr uint32_t kPipelineRenderNoise = 1u << 24;

class PatchSet;
class SplineSet;
struct NoiseCurve;

class DecoderPassState {
 public:
  DecoderPassState() = default;
  DecoderPassState(const DecoderPassState&) = delete;
  DecoderPassState& operator=(const DecoderPassState&) = delete;

  // Chooses the frame's stages (in the order that makes rendering right),
  // builds the pipeline and installs it in place of the previous one. A
  // frame whose integer samples would reach the main output unchanged
  // (CanWriteIntegersDirectly) gets the direct integer writer instead, and
  // no pipeline; so does a YCbCr frame of 8 × 8 blocks bound for 8-bit
  // output (CanWriteYCbCrBytesDirectly) with the direct 8-bit writer. On a failure before the pipeline exists the previous one
  // stays installed; a stage that reports itself not initialized fails the
  // call with the new pipeline installed.
  Status BuildRenderPipeline(const FrameHeader& header, const CodestreamMetadata& metadata,
                             ImagePack* output, uint32_t options);

  // Adds the stage that converts samples in the image's own encoding to the
  // output encoding. Fails, saying why, without a colour-management module
  // or when the two encodings cannot be converted into each other.
  Status AddConversionFromOwnEncoding(RenderPipelineBuilder* builder);

  SharedFrameState shared_storage;
  // Points at shared_storage.
  SharedFrameState* shared = nullptr;

  // 8× upsampling of channel 0 for groups drawn from DC only; none while the
  // image has no 8× weights.
  std::unique_ptr<RenderStage> dc_only_upsampler;
  // The frame's image features, set by the DC-global section when the frame
  // codes them (its patches, splines or noise flag); the pipeline's feature
  // stages draw from them. Shared pointers so that their records stay
  // incomplete here.
  std::shared_ptr<const PatchSet> patches;
  std::shared_ptr<const SplineSet> splines;
  std::shared_ptr<const NoiseCurve> noise;

  // One per AC pass.
  std::vector<EntropyCodeSet> entropy_codes;
  std::vector<ContextMap> context_maps;
  float x_dequant_multiplier = 1.0f;
  float b_dequant_multiplier = 1.0f;
  // One cell per 8×8 block with a margin of 2 on every side; made anew for
  // every frame that uses the edge-preserving filter.
  ImagePlane inverse_sigma;

  // Set by the decoder interface.
  size_t width = 0;
  size_t height = 0;
  ImageOutputTarget main_output;
  std::vector<ImageOutputTarget> extra_outputs;
  bool unpremultiply_alpha = false;
  uint32_t undo_orientation = 1;

  // Seed the noise.
  uint64_t visible_frame_index = 0;
  uint64_t non_visible_frame_index = 0;

  // Bit t set when transform type t occurs in the frame; written by DC-group
  // tasks concurrently.
  std::atomic<uint32_t> used_transforms{0};
  MemoryManagerPtr<AcCoefficientImage> coefficients;
  // The frame's renderer: the pipeline, or for frames that take them the
  // direct integer output or the direct 8-bit output of YCbCr blocks; only
  // ever one of them.
  std::unique_ptr<RenderPipeline> render_pipeline;
  std::unique_ptr<IntegerOutputWriter> integer_output;
  std::unique_ptr<YCbCrByteOutput> ycbcr_output;
  // Written by the pipeline's image-pack stage of a referable frame and moved
  // into its reference slot at the end of the frame.
  std::unique_ptr<ImagePack> frame_for_reference;
  OutputColourInfo output_colour;

  const VogMemoryManager* memory_manager() const { return shared_storage.memory_manager; }
};

// Defaults bound to `manager`: empty lists and outputs, an empty 32-bit
// coefficient image, no pipeline, no colour-management module.
Status ConstructDecoderPassState(DecoderPassState* state, const VogMemoryManager* manager);

// Per-frame preparation (after InitSharedFrameState): dequantization
// multipliers, cleared outputs, the DC-only upsampler and, when the frame
// uses the edge-preserving filter, a new inverse-sigma plane.
Status InitDecoderPassState(DecoderPassState* state, const FrameHeader& header);

// Sizes one pass's coefficient orders for the transform types in use and
// grows the storage to `passes` of them (it never shrinks).
Status CoefficientOrderStorageSize(DecoderPassState* state, size_t passes);

// Readies a storage slot's cache for `passes` passes and the transform types
// in `used_transforms`.
Status PrepareGroupDecodeCache(GroupDecodeCache* cache, const VogMemoryManager* manager,
                               size_t passes, uint32_t used_transforms);

// The frame is a layer (regular or skip-progressive) that is cropped or not
// in replace mode, for its colour or any extra channel.
bool NeedsBlending(const FrameHeader& header);

}  // namespace vog

#endif  // FRAME_DECODE_DECODER_PASS_STATE_H_
