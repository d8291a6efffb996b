// SPDX-License-Identifier: BSD-3-Clause
// What the encoder's trial decodes share: a decoder pass state bound to the
// encoder's frame state, and the decoding of every group of the frame from
// the encoder's quantized coefficients through the decoder's own varblock
// reconstruction and render pipeline.
#ifndef ENCODE_LOSSY_TRIAL_RENDER_H_
#define ENCODE_LOSSY_TRIAL_RENDER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/ac_coefficient_image.h"
#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/memory_owned.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "decode/transform_type.h"
#include "encode_lossy/encoder_pass_state.h"
#include "frame_decode/decoder_pass_state.h"

namespace vog {

// Bit t set for every transform type t that starts a varblock among the
// grid's blocks of `types`.
uint32_t UsedTransformMask(const TransformTypeImage& types, const FrameGrid& grid);

// Makes `decoder` read the encoder's frame state: its shared state is
// `state`'s (quantizer, tables, transform map, quant field, sharpness,
// chroma-from-luma map, DC), its transform mask is the frame's, and the
// frame's patches, splines and noise curve are the ones its pipeline
// draws. Call after InitDecoderPassState, which forgets the features.
// `state` must outlive the decoder's use of them.
void AttachEncoderFrame(EncoderPassState* state, DecoderPassState* decoder);

// Decodes the groups [first_group, end_group) of the frame of `header`
// (every group by default) from `coefficients` (one 32-bit image per pass)
// into `decoder`'s installed pipeline, one task per group on `pool`: the
// edge-preserving filter's inverse sigma of the group's blocks when the
// header filters, the group's pixels, zeros in its `num_extra_channels`
// extra channels, and with `add_noise` (and the header's noise flag) its
// noise channels. Each thread has its own group cache and pipeline
// buffers; the first failure fails the call. Groups rendered by earlier
// calls stay rendered: calls over consecutive ranges render the frame as
// one call would, the pipeline handing out a row once every group it
// depends on is done.
Status RenderGroupsFromCoefficients(
    const FrameHeader& header, const std::vector<MemoryManagerPtr<AcCoefficientImage>>& coefficients,
    size_t num_extra_channels, bool add_noise, const ParallelRunnerHandle& pool,
    DecoderPassState* decoder, uint64_t first_group = 0, uint64_t end_group = UINT64_MAX);

// The coefficients of a trial render made group by group as the render
// reaches each group, in place of coefficient images of the whole frame.
class GroupCoefficientSource {
 public:
  virtual ~GroupCoefficientSource() = default;
  // Before the groups of a call: room for `threads` threads.
  virtual Status PrepareThreads(size_t threads) = 0;
  // Makes the coefficients of group `group` on thread `thread` (and
  // whatever else of the frame state the group's decoding reads, which is
  // then only the group's own), and says where they are: row `*row` of
  // `*passes`, valid until the thread's next call.
  virtual Status MakeGroup(uint32_t group, size_t thread,
                           const std::vector<MemoryManagerPtr<AcCoefficientImage>>** passes,
                           size_t* row) = 0;
};

// RenderGroupsFromCoefficients with each group's coefficients from
// `source`, made just before the group is decoded.
Status RenderGroupsFromSource(const FrameHeader& header, GroupCoefficientSource* source,
                              size_t num_extra_channels, bool add_noise,
                              const ParallelRunnerHandle& pool, DecoderPassState* decoder,
                              uint64_t first_group = 0, uint64_t end_group = UINT64_MAX);

}  // namespace vog

#endif  // ENCODE_LOSSY_TRIAL_RENDER_H_
