// SPDX-License-Identifier: BSD-3-Clause
// The quantized coefficients of a planned VarDCT frame: the forward
// transform of every varblock, its quantization (with the per-block quant
// adjustment), chroma from luma, the DC image and the split between the
// progressive passes; then the DC as the frame's DC streams (or DC frames)
// and the block metadata of every DC group.
#ifndef ENCODE_LOSSY_FRAME_COEFFICIENTS_H_
#define ENCODE_LOSSY_FRAME_COEFFICIENTS_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include <vog/cms_interface.h>

#include "core/ac_coefficient_image.h"
#include "core/encoder_statistics.h"
#include "core/frame_header.h"
#include "core/image_plane.h"
#include "core/memory_owned.h"
#include "core/parallel_tasks.h"
#include "core/rect.h"
#include "core/status.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encode_lossy/encoder_pass_state.h"

namespace vog {

// The default quantization biases of X, Y, B and the bias numerator, which
// the image header of every encoded file leaves in place.
inline constexpr float kDefaultQuantBiases[4] = {0.94534993f, 0.92994547f, 0.9500649f, 0.145f};

// Samples of one group's row in a pass image: 32 × 32 blocks of 64.
inline constexpr size_t kGroupCoefficientSamples = 65536;

// The blocks of DC group `index` of the pass state's frame grid (clipped to
// the frame; empty beyond it).
Rect DcGroupBlockRect(const FrameGrid& grid, uint64_t index);
// The blocks of group `index`.
Rect GroupBlockRectOf(const FrameGrid& grid, uint64_t index);

// Computes the frame's coefficients from `xyb` (the working image, sizes
// multiples of 8; the frame's pixels start at `rect`'s origin) once the
// lossy heuristics have fixed the transform map, the quant field and the
// chroma-from-luma map: the X and B quant-matrix multipliers from the
// header, one coefficient image per pass, the global scale rescaled by
// `quant_ac_rescale` (global state only), every group's coefficients (the
// raw quant field takes each varblock's adjusted quant value), then the DC:
// as DC frames when the header takes its DC from one (the pass state's
// DC-frame encoder must be installed), else each DC group's DC stream added
// to `encoder`, the state's DC made the decoder's and smoothed as the
// decoder smooths it. May run again after the quant field changes. In
// streaming mode the grid is one DC group's, coded as DC group
// `dc_group_index`. `rows_read`, when set, is told (on any thread) each
// range [y0, y1) of `xyb`'s rows once the coefficients that read them are
// all computed, the frame's group rows one by one, so that the caller can
// let them go while the later groups are computed.
using WorkingRowsRead = std::function<void(uint64_t y0, uint64_t y1)>;
Status InitEncoderPassState(const FrameHeader& header, const ThreePlaneImage& xyb,
                            const Rect& rect, const VogCmsInterface& cms,
                            const ParallelRunnerHandle& pool, EncoderPassState* state,
                            ModularStreamEncoder* encoder, EncoderStats* stats,
                            const WorkingRowsRead& rows_read = WorkingRowsRead());

// Scratch of one thread of ComputeGroupCoefficients, for varblocks of up to
// `max_coefficients` coefficients per channel.
class GroupCoefficientScratch {
 public:
  Status Allocate(const VogMemoryManager* manager, size_t max_coefficients);
  float* block() const { return floats_.As<float>(); }
  float* transform_scratch() const { return floats_.As<float>() + 3 * max_coefficients_; }
  int32_t* quantized() const { return ints_.As<int32_t>(); }
  size_t max_coefficients() const { return max_coefficients_; }

 private:
  AlignedBuffer floats_;
  AlignedBuffer ints_;
  size_t max_coefficients_ = 0;
};

// Group `group`: every varblock whose first block lies in it, from the
// pixels at (x0 + 8 bx, y0 + 8 by) of `xyb`, into row `group` of every pass
// image, and its DC into `dc` (one float per block and channel, of the
// frame's blocks). Fails on a cell without a type, a varblock past the
// image or the group's row, or a pass image that is not 32-bit.
Status ComputeGroupCoefficients(size_t group, EncoderPassState* state, const ThreePlaneImage& xyb,
                                uint64_t x0, uint64_t y0, ThreePlaneImage* dc,
                                const GroupCoefficientScratch& scratch);

// Where the overload below puts a group's results: the quantized
// coefficients into row `row` of `passes` (one 32-bit image per pass), the
// raw quant field taking each varblock's adjusted value, unless `passes`
// is null; the DC into `dc` unless it is null.
struct GroupCoefficientOutputs {
  const std::vector<MemoryManagerPtr<AcCoefficientImage>>* passes = nullptr;
  size_t row = 0;
  ThreePlaneImage* dc = nullptr;
};
Status ComputeGroupCoefficients(size_t group, EncoderPassState* state, const ThreePlaneImage& xyb,
                                uint64_t x0, uint64_t y0, const GroupCoefficientOutputs& outputs,
                                const GroupCoefficientScratch& scratch);

// InitEncoderPassState without the groups' AC: the multipliers, the global
// scale, the tables, the DC of every group and its coding as
// InitEncoderPassState does them, so that each group's coefficients can be
// computed later, when they are wanted (ComputeGroupCoefficients with the
// AC alone), where the frame's coefficient images would hold them all.
// Gives the most coefficients of one varblock per channel, the size of the
// scratch those calls need.
ValueOrStatus<size_t> InitEncoderPassStateDc(const FrameHeader& header,
                                             const ThreePlaneImage& xyb, const Rect& rect,
                                             const ParallelRunnerHandle& pool,
                                             EncoderPassState* state,
                                             ModularStreamEncoder* encoder, EncoderStats* stats);

// The block metadata of every DC group (transform types, quant values,
// chroma-from-luma tiles and EPF sharpness) as its stream of `encoder`,
// once the sharpness is chosen.
Status AddAllBlockMetadataGroups(const ParallelRunnerHandle& pool, EncoderPassState* state,
                                 ModularStreamEncoder* encoder);

// The DC-frame path of progressive DC: encodes the frame's DC (`dc`, one
// float per block and channel) as DC frames through the state's DC-frame
// encoder, appends them to the state's special frames, decodes them back
// and makes their DC the state's DC (with zero DC classes).
Status EncodeDcFrames(const FrameHeader& header, const ParallelRunnerHandle& pool,
                      ThreePlaneImage&& dc, EncoderPassState* state, EncoderStats* stats);

}  // namespace vog

#endif  // ENCODE_LOSSY_FRAME_COEFFICIENTS_H_
