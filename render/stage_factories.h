// SPDX-License-Identifier: BSD-3-Clause
// The one place where the pipeline assembly finds every render stage: one
// factory per stage, named Create + the stage's name.
//
// A factory gives an owned stage, none (the stage would do nothing: test for
// it wherever a stage is optional), or a failure. Each stage's own unit
// defines its factory.
#ifndef RENDER_STAGE_FACTORIES_H_
#define RENDER_STAGE_FACTORIES_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <vog/memory_manager.h>

#include "core/colour_encoding.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/image_pack.h"
#include "core/image_plane.h"
#include "render/image_output_target.h"
#include "render/render_stage.h"

namespace vog {

// Records of the stages still to come; their units define them.
struct ChromaFromLumaMap;
class PatchSet;
class SplineSet;
struct NoiseCurve;
struct OutputColourInfo;
struct SharedFrameState;

// Blending of the frame onto its reference frames ("Blending"), the
// backgrounds from the reference slots of `shared`; switches to image
// dimensions.
StageOrStatus CreateBlendingStage(const FrameHeader& header, const SharedFrameState& shared,
                                  const OutputColourInfo& output_colour,
                                  const ColourEncoding& frame_encoding);
// 2× chroma upsampling of one colour channel ("HChromaUps" / "VChromaUps").
StageOrStatus CreateChromaUpsamplingStage(size_t channel, bool horizontal);
// Conversion through the colour-management module ("Cms") from the linear
// output encoding to the output encoding; none when no module is installed,
// the two are the same, or their channels do not fit (grey to colour or
// back). `manager` holds the transform's ICC copies (null: the plain heap).
StageOrStatus CreateColourManagementStage(const OutputColourInfo& info,
                                          const VogMemoryManager* manager = nullptr);
// The same conversion from `source`, the encoding of the rows the stage
// receives (with its ICC bytes), to the output encoding: for images whose
// samples are in their own encoding rather than linear.
StageOrStatus CreateColourConversionStage(const OutputColourInfo& info,
                                          const ColourEncoding& source,
                                          const VogMemoryManager* manager = nullptr);
// Edge-preserving filter pass 0, 1 or 2 ("EPF0", "EPF1", "EPF2"); none when
// the filter has no iterations or the pass is above 2.
StageOrStatus CreateEpfStage(const RestorationFilter& filter, const ImagePlane& sigma,
                             size_t pass);
StageOrStatus CreateFromLinearStage(const OutputColourInfo& info);  // "FromLinear"
StageOrStatus CreateToLinearStage(const OutputColourInfo& info);    // "ToLinear"
// Gabor-like smoothing ("Gab"); none unless the filter asks for it.
StageOrStatus CreateGaborSmoothingStage(const RestorationFilter& filter);
// Noise ("ConvNoise", "AddNoise"); `first_channel` is the first of the three
// noise channels.
StageOrStatus CreateConvolveNoiseStage(size_t first_channel);
StageOrStatus CreateAddNoiseStage(const NoiseCurve& curve, const ChromaFromLumaMap& cfl,
                                  size_t first_channel);
StageOrStatus CreatePatchesStage(const PatchSet& patches,
                                 const std::vector<ExtraChannelInfo>& extra_channels);  // "Patches"
StageOrStatus CreateSplinesStage(const SplineSet& splines);  // "Splines"
// Paints spot-colour extra channel `index` into the colour ("Spot").
StageOrStatus CreateSpotColourStage(size_t index, const float values[4]);
// Tone mapping ("ToneMapping"); none when it would neither map tones nor
// apply the HLG system gamma.
StageOrStatus CreateToneMappingStage(const OutputColourInfo& info);
// 2^log2_factor upsampling of one channel ("Upsample"); none unless
// 1 ≤ log2_factor ≤ 3.
StageOrStatus CreateUpsamplingStage(const CustomTransformData& transform, size_t channel,
                                    size_t log2_factor);
StageOrStatus CreateXybStage(const OutputColourInfo& info);  // "XYB"
// The XYB stage and the from-linear stage in one ("XYB+FromLinear"); none
// when the output is XYB or its curve mixes the channels (HLG) or is none.
StageOrStatus CreateXybFromLinearStage(const OutputColourInfo& info);
StageOrStatus CreateYCbCrStage();                            // "YCbCr"

// Output writers (built: write_to_output_stage.cc, write_to_image_stages.cc).
//
// The caller's buffer or callbacks ("WritePixelCB"): converts colour (with
// alpha) and the extra channels that have an output, undoing `orientation`.
// Extra targets with neither run callback nor buffer are skipped. `width`
// and `height` are the image's size before the orientation is undone.
StageOrStatus CreateWriteToOutputStage(const ImageOutputTarget& colour, size_t width,
                                       size_t height, bool image_has_alpha, bool unpremultiply,
                                       size_t alpha_channel, uint32_t orientation,
                                       const std::vector<ImageOutputTarget>& extra_outputs,
                                       const VogMemoryManager* manager);
// Float copies of every channel into `target` ("WriteIB"); its planes are made
// when the pipeline is set up. `encoding` is the output colour encoding.
StageOrStatus CreateWriteToImagePackStage(ImagePack* target, const ColourEncoding& encoding);
// Float copies of the three colour channels into `target` ("WriteI3F").
StageOrStatus CreateWriteToFloatImageStage(const VogMemoryManager* manager,
                                           ThreePlaneImage* target);

}  // namespace vog

#endif  // RENDER_STAGE_FACTORIES_H_
