// SPDX-License-Identifier: BSD-3-Clause
// Per-frame state that the decoder's and the encoder's pass states begin
// with, and the per-storage-slot scratch of the VarDCT group decoder.
#ifndef DECODE_SHARED_FRAME_STATE_H_
#define DECODE_SHARED_FRAME_STATE_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <memory>
#include <vector>

#include <vog/memory_manager.h>

#include "core/aligned_buffer.h"
#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/image_pack.h"
#include "core/image_plane.h"
#include "core/rect.h"
#include "core/status.h"
#include "decode/block_context_map.h"
#include "decode/chroma_from_luma.h"
#include "decode/dequant_tables.h"
#include "decode/quantizer.h"
#include "decode/transform_type.h"

namespace vog {

// The frames of LF level 1 to 4 keep their DC here (entry level − 1), and
// saved frames their pixels in one of four reference slots.
inline constexpr size_t kNumDcFrames = 4;
inline constexpr size_t kNumReferenceSlots = 4;

struct ReferenceSlot {
  // On the heap so that the pack's address stays put while the slots move.
  std::unique_ptr<ImagePack> image;
  // The frame was saved before its colour transform was applied.
  bool saved_before_colour_transform = false;
};

struct SharedFrameState {
  // Not copyable: pointers into the state (the quantizer's tables, `dc`)
  // would dangle.
  SharedFrameState() = default;
  SharedFrameState(const SharedFrameState&) = delete;
  SharedFrameState& operator=(const SharedFrameState&) = delete;

  const VogMemoryManager* memory_manager = nullptr;
  // The image-wide headers of the frame being decoded; set per frame.
  const CodestreamMetadata* metadata = nullptr;
  FrameGrid frame_grid;
  TransformTypeImage transform_types;
  DequantizationTables dequant;
  // Points at `dequant`.
  Quantizer quantizer{&dequant};
  // Signed 32-bit, one per block: 1..256 at the first block of a varblock.
  ImagePlane raw_quant_field;
  // Bytes, one per block: sharpness 0..7 of the edge-preserving filter.
  ImagePlane epf_sharpness;
  ChromaFromLumaMap cmap;
  // The image features (patches, splines, noise) live in the decoder's pass
  // state beside this part, next to the stages that draw them.
  uint64_t coefficient_order_size = 0;
  // Coefficient orders of every pass, pass p at p × coefficient_order_size.
  std::vector<uint32_t> coefficient_orders;
  // Bytes, one per block: the DC context of each block.
  ImagePlane quant_dc;
  // The frame's own dequantized DC, one float per block and channel.
  ThreePlaneImage dc_storage;
  // The DC in use: dc_storage or one of dc_frames.
  ThreePlaneImage* dc = nullptr;
  BlockContextMap block_context_map;
  std::array<ThreePlaneImage, kNumDcFrames> dc_frames;
  std::array<ReferenceSlot, kNumReferenceSlots> reference_slots;
  uint64_t num_histograms = 0;
};

// Defaults of a state bound to `manager`: empty planes, default tables, the
// quantizer over them, the default chroma-from-luma scalars and block context
// map, and four empty reference slots. The metadata given binds the
// reference images (it may be null and set later through InitSharedFrameState).
Status ConstructSharedFrameState(SharedFrameState* state, const VogMemoryManager* manager,
                                 const CodestreamMetadata* metadata);

// Bit 0 of InitSharedFrameState's flags: the caller is the encoder.
inline constexpr uint32_t kSharedFrameStateForEncoder = 1;

// Prepares the state for one frame: grid, per-block planes, chroma-from-luma
// map, DC image. STATUS_ERROR without metadata, for an LF level of 4 that
// takes its DC from a DC frame, or when that stored DC is empty.
Status InitSharedFrameState(const FrameHeader& header, SharedFrameState* state, uint32_t flags);

// The scratch of one storage slot of the VarDCT group decoder. A fresh cache
// is all zero.
struct GroupDecodeCache {
  float* block = nullptr;
  int32_t* qblock32 = nullptr;
  int16_t* qblock16 = nullptr;
  float* scratch = nullptr;
  // Per pass, 32 × 32 non-zero counts of each block of the group (32-bit).
  std::array<ThreePlaneImage, Passes::kMaxPasses> non_zero_counts;
  // 64 × 36 floats: one group's DC with a border, for DC-only drawing.
  ImagePlane dc_buffer;
  AlignedBuffer float_memory;
  AlignedBuffer int32_memory;
  AlignedBuffer int16_memory;
  uint64_t max_block_area = 0;
  // All 3 × max_block_area values of qblock32 are 0: blocks read into it
  // add their non-zero values, and the dequantization that reads them back
  // clears them.
  bool qblock32_zero = false;
};

// `count` zeroed caches.
ValueOrStatus<std::vector<GroupDecodeCache>> AllocateGroupDecodeCaches(
    const VogMemoryManager* manager, size_t count);

// Fills the inverse sigma of the edge-preserving filter for the blocks of
// `blocks`: `sigma` has a margin of 2 cells on every side, cell (bx, by) at
// column bx + 2, row by + 2. STATUS_ERROR for a filter without iterations.
Status ComputeEpfInverseSigma(const RestorationFilter& filter, const Rect& blocks,
                              const SharedFrameState& state, ImagePlane* sigma);

}  // namespace vog

#endif  // DECODE_SHARED_FRAME_STATE_H_
