// SPDX-License-Identifier: BSD-3-Clause
// The quantized coefficients of a planned VarDCT frame, its DC and its block
// metadata.
#include "encode_lossy/frame_coefficients.h"

#include <math.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "decode/dc_dequant.h"
#include "decode/transform_type.h"
#include "decode/varblock_transform.h"
#include "encode_lossy/block_quantize.h"
#include "encode_lossy/coefficient_passes.h"
#include "encode_lossy/dequant_table_writer.h"
#include "encode_lossy/forward_block_transform.h"

namespace vog {
namespace {

// Thresholds of the X and B quantization.
constexpr float kChromaThresholds[4] = {0.58f, 0.62f, 0.62f, 0.62f};

// Bit t set for every transform type t whose varblock starts in the frame.
uint32_t UsedTransformTypes(const TransformTypeImage& types, uint64_t xsize, uint64_t ysize,
                            size_t* max_coefficients) {
  uint32_t mask = 0;
  *max_coefficients = 64;
  // The scan covers the whole frame, and the largest size starts at 64, the count of a single 8x8
  // block, so the result is usable even if no varblock is found.
  for (uint64_t y = 0; y < ysize; ++y) {
    const uint8_t* row = types.Row(y);
    for (uint64_t x = 0; x < xsize; ++x) {
      // A varblock is counted at its first block; its other cells and unset cells add nothing.
      // Unset cells are reported later, by ComputeGroupCoefficients.
      if (row[x] == kUnsetTransformCell || !IsFirstBlock(row[x])) continue;
      const uint8_t type = CellType(row[x]);
      // An unknown type must not reach the shift or the size lookup below. It is passed over here
      // and makes ComputeGroupCoefficients fail.
      if (type >= kNumTransformTypes) continue;
      mask |= 1u << type;
      *max_coefficients = std::max(*max_coefficients, CoefficientCount(type));
    }
  }
  return mask;
}

// A square of `side` blocks cut to the frame. The comparison comes before the subtraction because
// the values are unsigned and would wrap for a start beyond the edge; such a rectangle is empty
// instead. With side 32 and a frame 70 blocks wide, a start at 64 gives a width of 6.
Rect ClippedBlocks(uint64_t x0, uint64_t y0, uint64_t side, const FrameGrid& grid) {
  Rect r;
  r.x0 = x0;
  r.y0 = y0;
  r.xsize = x0 >= grid.xsize_blocks ? 0 : std::min(side, grid.xsize_blocks - x0);
  r.ysize = y0 >= grid.ysize_blocks ? 0 : std::min(side, grid.ysize_blocks - y0);
  return r;
}

}  // namespace

// Groups are numbered row by row: with two columns, index 3 is column 1 of row 1. At least one
// column is assumed so that an empty grid does not divide by zero.
Rect DcGroupBlockRect(const FrameGrid& grid, uint64_t index) {
  // A DC group covers as many blocks per side as a group covers pixels.
  const uint64_t side = grid.dc_group_dim / 8;
  const uint64_t columns = std::max<uint64_t>(grid.xsize_dc_groups, 1);
  return ClippedBlocks((index % columns) * side, (index / columns) * side, side, grid);
}

// The same numbering for the smaller groups: a group_dim of 256 pixels gives 32 blocks per side.
Rect GroupBlockRectOf(const FrameGrid& grid, uint64_t index) {
  const uint64_t side = grid.group_dim / 8;
  const uint64_t columns = std::max<uint64_t>(grid.xsize_groups, 1);
  return ClippedBlocks((index % columns) * side, (index / columns) * side, side, grid);
}

// Buffers only grow, so a thread's scratch can be asked for again at no cost when it is already
// large enough. The new limit is recorded after both allocations have succeeded; a failed call
// therefore never raises the limit that ComputeGroupCoefficients checks varblocks against.
Status GroupCoefficientScratch::Allocate(const VogMemoryManager* manager,
                                         size_t max_coefficients) {
  if (max_coefficients <= max_coefficients_) return STATUS_OK;
  // The float buffer has room for the coefficients of three channels plus the work space of the
  // transforms; the integer buffer holds the quantized values of three channels.
  VOG_ASSIGN_OR_RETURN(
      floats_, AllocateAlignedBuffer(
                   manager, (3 * max_coefficients + kVarblockScratchFloats) * sizeof(float), 0));
  VOG_ASSIGN_OR_RETURN(ints_,
                       AllocateAlignedBuffer(manager, 3 * max_coefficients * sizeof(int32_t), 0));
  max_coefficients_ = max_coefficients;
  return STATUS_OK;
}

// The common case: DC and AC together, with the group's number as its row in the coefficient
// images.
Status ComputeGroupCoefficients(size_t group, EncoderPassState* state, const ThreePlaneImage& xyb,
                                uint64_t x0, uint64_t y0, ThreePlaneImage* dc,
                                const GroupCoefficientScratch& scratch) {
  GroupCoefficientOutputs outputs;
  outputs.passes = &state->coefficients;
  outputs.row = group;
  outputs.dc = dc;
  return ComputeGroupCoefficients(group, state, xyb, x0, y0, outputs, scratch);
}

// Works through the group's varblocks in raster order: transform the three channels, take their
// DC, quantize Y, subtract the Y prediction from X and B, quantize these and split the result over
// the passes. Groups may run in parallel as each writes its own coefficient row and its own blocks
// of the DC and the quant field, but each thread needs its own scratch. The multipliers, the
// quantizer and the tables in `state` must be ready before the call.
Status ComputeGroupCoefficients(size_t group, EncoderPassState* state, const ThreePlaneImage& xyb,
                                uint64_t x0, uint64_t y0, const GroupCoefficientOutputs& outputs,
                                const GroupCoefficientScratch& scratch) {
  const FrameGrid& grid = state->frame_grid;
  const Rect blocks = GroupBlockRectOf(grid, group);
  ThreePlaneImage* const dc = outputs.dc;
  // Without coefficient images only the DC is computed, and without a DC image only the AC.
  const bool ac = outputs.passes != nullptr;
  const size_t num_passes = ac ? outputs.passes->size() : 0;
  // The pointer arrays below have kMaxPasses entries, so the count must be checked before they are
  // filled.
  if (ac && (num_passes == 0 || num_passes > Passes::kMaxPasses)) {
    return VOG_FAILURE("%zu coefficient images", num_passes);
  }
  int32_t* rows[Passes::kMaxPasses][3];
  for (size_t p = 0; p < num_passes; ++p) {
    AcCoefficientImage& image = *(*outputs.passes)[p];
    // The rows are written through int32_t pointers, which is valid only for images with 32-bit
    // samples.
    if (image.SampleType() != AcCoefficientImage::kInt32Samples) {
      return VOG_FAILURE("pass %zu keeps no 32-bit coefficients", p);
    }
    if (image.xsize() < kGroupCoefficientSamples || image.ysize() <= outputs.row) {
      return VOG_FAILURE("pass %zu has no row %zu", p, outputs.row);
    }
    for (size_t c = 0; c < 3; ++c) {
      rows[p][c] = static_cast<int32_t*>(image.MutableRow(c, outputs.row, 0));
    }
  }
  YRoundtripSettings settings;
  settings.speed_tier = state->params.speed_tier;
  settings.x_qm_multiplier = state->x_qm_multiplier;
  settings.b_qm_multiplier = state->b_qm_multiplier;
  const Quantizer& quantizer = state->quantizer;
  const DequantizationTables& tables = state->dequant;
  const ChromaFromLumaMap& cmap = state->cmap;
  float* const block = scratch.block();
  float* const transform_scratch = scratch.transform_scratch();
  int32_t* const quantized = scratch.quantized();
  // One stride serves all three planes of an image.
  const size_t xyb_stride = xyb.Plane(0).PixelsPerRow();
  const size_t dc_stride = dc != nullptr ? dc->Plane(0).PixelsPerRow() : 0;
  // Position in the group's coefficient rows. Varblocks lie back to back in the order of their
  // first blocks, and all channels and passes share the offset.
  size_t offset = 0;
  for (uint64_t by = blocks.y0; by < blocks.y0 + blocks.ysize; ++by) {
    const uint8_t* type_row = state->transform_types.Row(by);
    int32_t* quant_row = state->raw_quant_field.Row<int32_t>(by);
    // The colour map has one entry per 8 x 8 blocks, so block row 19 reads map row 2.
    const int8_t* ytox = cmap.ytox.Row<int8_t>(by / 8);
    const int8_t* ytob = cmap.ytob.Row<int8_t>(by / 8);
    for (uint64_t bx = blocks.x0; bx < blocks.x0 + blocks.xsize; ++bx) {
      const uint8_t cell = type_row[bx];
      if (cell == kUnsetTransformCell) return VOG_FAILURE("block (%llu, %llu) has no transform",
                                                          static_cast<unsigned long long>(bx),
                                                          static_cast<unsigned long long>(by));
      // The other cells of a varblock are covered by the work done at its first block.
      if (!IsFirstBlock(cell)) continue;
      const uint8_t type = CellType(cell);
      if (type >= kNumTransformTypes) return VOG_FAILURE("transform type %u", type);
      const size_t size = CoefficientCount(type);
      // Pixel positions include the frame's origin in the working image; block positions, and with
      // them the DC, count from the frame's own corner.
      const uint64_t px = x0 + 8 * bx, py = y0 + 8 * by;
      // All limits are checked before the first write for this varblock: the scratch, the space
      // left in the group's row, the block grid and the image. A varblock two blocks wide that
      // starts in the last column fails here.
      if (size > scratch.max_coefficients() || offset + size > kGroupCoefficientSamples ||
          bx + kCoveredBlocksX[type] > grid.xsize_blocks ||
          by + kCoveredBlocksY[type] > grid.ysize_blocks ||
          px + 8 * kCoveredBlocksX[type] > xyb.xsize() ||
          py + 8 * kCoveredBlocksY[type] > xyb.ysize()) {
        return VOG_FAILURE("varblock at (%llu, %llu) reaches past its group or image",
                           static_cast<unsigned long long>(bx), static_cast<unsigned long long>(by));
      }
      // The chroma-from-luma factors of the block's 64 × 64 tile.
      const float fx = -cmap.XFactor(ytox[bx / 8]);
      // The factors are negated so that the multiply-add further down subtracts the prediction.
      const float fb = -cmap.BFactor(ytob[bx / 8]);
      // A local copy, because quantizing Y receives its address and may change it.
      int32_t quant = quant_row[bx];
      // X, Y and B one after the other, `size` floats each; the quantized values use the same
      // order.
      float* const channels[3] = {block, block + size, block + 2 * size};
      // All three channels are transformed first, because the step for Y below replaces its
      // coefficients and X and B depend on the result.
      for (size_t c = 0; c < 3; ++c) {
        ForwardBlockTransform(type, xyb.Row<float>(c, py) + px, xyb_stride, channels[c],
                              transform_scratch);
        // The DC of every channel from its own coefficients: the decoder
        // predicts the DC of X and B from the DC of Y with the DC factors
        // of the map, not with the tile's AC factors.
        if (dc != nullptr) {
          DcFromLowestFrequencies(type, channels[c], dc->Row<float>(c, by) + bx, dc_stride,
                                  transform_scratch);
        }
      }
      // A DC-only run ends here for the varblock, so it leaves the quant field as it was and the
      // offset at zero.
      if (!ac) continue;
      // Y has to come first: it leaves its dequantized values in channels[1], which the prediction
      // needs, and settles the quant value that X and B then use.
      QuantizeRoundtripYBlock(settings, quantizer, tables, type, kDefaultQuantBiases, &quant,
                              channels, quantized + size);
      // X and B less what the decoder adds back from its dequantized Y.
      for (size_t k = 0; k < size; ++k) {
        // Predicting from the dequantized Y rather than the original keeps Y's quantization error
        // from adding to X. With Y at 10, a map factor of 0.1 and X at 3, the value left to
        // quantize is 2.
        channels[0][k] = fmaf(channels[1][k], fx, channels[0][k]);
        channels[2][k] = fmaf(channels[1][k], fb, channels[2][k]);
      }
      for (size_t c : {size_t{0}, size_t{2}}) {
        float thresholds[4];
        // Each channel gets a fresh, writable copy of the four thresholds, so nothing carries over
        // from X to B.
        std::copy(kChromaThresholds, kChromaThresholds + 4, thresholds);
        QuantizeBlockAc(quantizer, tables, c,
                        c == 0 ? state->x_qm_multiplier : state->b_qm_multiplier, type,
                        thresholds, channels[c], quant, quantized + c * size);
      }
      // The field must hold the value that the coefficients were really quantized with.
      quant_row[bx] = quant;
      for (size_t c = 0; c < 3; ++c) {
        // These are the write positions of one channel in every pass; within this loop the name
        // hides the parameter `outputs`.
        int32_t* outputs[Passes::kMaxPasses];
        for (size_t p = 0; p < num_passes; ++p) outputs[p] = rows[p][c] + offset;
        VOG_RETURN_IF_ERROR(
            SplitCoefficientsByPass(state->passes, quantized + c * size, type, outputs));
      }
      // Advances once per varblock, after all three channels are stored, since they share the
      // offset.
      offset += size;
    }
  }
  return STATUS_OK;
}

namespace {

// Room for `threads` threads' scratch of `max_coefficients`.
Status AllocateThreadScratch(const VogMemoryManager* manager, size_t threads,
                             size_t max_coefficients,
                             std::vector<GroupCoefficientScratch>* scratch) {
  // One entry per thread; the tasks index the vector by thread number, so it must have its final
  // size before any of them starts.
  scratch->resize(threads);
  for (GroupCoefficientScratch& s : *scratch) {
    VOG_RETURN_IF_ERROR(s.Allocate(manager, max_coefficients));
  }
  return STATUS_OK;
}

// What every computation of the frame's coefficients starts with: the X
// and B multipliers, the pass layout, the rescaled global scale and the
// tables of the frame's transforms; gives the most coefficients of one of
// its varblocks.
ValueOrStatus<size_t> BeginFrameCoefficients(const FrameHeader& header, const ThreePlaneImage& xyb,
                                             const Rect& rect, EncoderPassState* state) {
  const VogMemoryManager* manager = state->memory_manager;
  const FrameGrid& grid = state->frame_grid;
  // A header value of 2 means a multiplier of 1, and each step up multiplies by 1.25: 3 gives 1.25
  // and 4 gives 1.5625.
  state->x_qm_multiplier = powf(1.25f, static_cast<float>(header.x_qm_scale) - 2.0f);
  state->b_qm_multiplier = powf(1.25f, static_cast<float>(header.b_qm_scale) - 2.0f);
  // The coefficients are split by the state's pass layout while the images are counted from the
  // header, so the two must agree.
  if (state->passes.num_passes != header.passes.num_passes) {
    return VOG_FAILURE("pass layout of %llu passes for a header of %u",
                       static_cast<unsigned long long>(state->passes.num_passes),
                       header.passes.num_passes);
  }
  // With the flag off, the global scale and the DC weights stay as they are.
  if (state->initialize_global_state) {
    const int32_t old_scale = state->quantizer.global_scale();
    const float wanted =
        static_cast<float>(old_scale) * state->params.quant_ac_rescale;
    // Written as a negated range so that NaN fails too. The lower bound keeps the scale from
    // rounding to zero, and the upper one is the largest float below 2^31, so the rounded value
    // fits an int32_t.
    if (!(wanted >= 1.0f && wanted <= 2147483520.0f)) {
      return VOG_FAILURE("global scale rescaled to %g", static_cast<double>(wanted));
    }
    const int32_t new_scale = static_cast<int32_t>(lroundf(wanted));
    // The ratio comes from the rounded scale, not from the requested factor: 1000 rescaled by
    // 1.0004 stays 1000, the ratio is 1 and the DC weights do not move.
    const float ratio = static_cast<float>(new_scale) / static_cast<float>(old_scale);
    state->quantizer.SetGlobalScale(new_scale);
    VOG_RETURN_IF_ERROR(ScaleDcQuantWeights(manager, ratio, &state->dequant));
    state->quantizer.Rescale();
  }
  // The frame must start on a block boundary, and its whole blocks must lie inside the image. A
  // frame 100 pixels wide with 13 blocks needs 104 pixels from its left edge, so the image has to
  // be padded.
  if (rect.x0 % 8 != 0 || rect.y0 % 8 != 0 || rect.x0 + 8 * grid.xsize_blocks > xyb.xsize() ||
      rect.y0 + 8 * grid.ysize_blocks > xyb.ysize()) {
    return VOG_FAILURE("frame rectangle outside the working image");
  }
  size_t max_coefficients = 64;
  const uint32_t used_types = UsedTransformTypes(state->transform_types, grid.xsize_blocks,
                                                 grid.ysize_blocks, &max_coefficients);
  // Every task reads the tables; they are computed before the tasks start.
  VOG_RETURN_IF_ERROR(state->dequant.EnsureComputed(manager, used_types));
  // The callers size every thread's scratch with this.
  return max_coefficients;
}

// The frame's DC (one float per block and channel) as DC frames or as the
// DC streams of `encoder`, and the state's DC made the decoder's.
Status EncodeFrameDc(const FrameHeader& header, const ParallelRunnerHandle& pool,
                     ThreePlaneImage&& dc, EncoderPassState* state, ModularStreamEncoder* encoder,
                     EncoderStats* stats) {
  const FrameGrid& grid = state->frame_grid;
  // With this flag the DC goes into frames of its own, and neither the DC streams nor the
  // smoothing below are used.
  if ((header.flags & kFrameFlagUseLfFrame) != 0) {
    return EncodeDcFrames(header, pool, std::move(dc), state, stats);
  }
  // A streamed chunk has a single DC group number in the state, so it cannot name the streams of
  // several groups.
  if (state->streaming_mode && grid.num_dc_groups != 1) {
    return VOG_FAILURE("a streamed chunk of %llu DC groups",
                       static_cast<unsigned long long>(grid.num_dc_groups));
  }
  const bool extra_precision = state->params.speed_tier < 7;
  VOG_RETURN_IF_ERROR(RunTasks(
      pool, static_cast<uint32_t>(grid.num_dc_groups), [&](uint32_t d, size_t) -> Status {
        // The rectangle is looked up by the position in this grid, the stream by the group's
        // number in the whole image. In a streamed chunk d is 0, while the index is the chunk's
        // own.
        const uint64_t index = state->streaming_mode ? state->dc_group_index : d;
        return encoder->AddDcGroup(header, dc, DcGroupBlockRect(grid, d), index, extra_precision,
                                   state, /*jpeg=*/false);
      }));
  if ((header.flags & kFrameFlagSkipAdaptiveLfSmoothing) == 0) {
    // Smoothing works on the DC of the whole state, so it waits until the tasks of all DC groups
    // have finished.
    VOG_RETURN_IF_ERROR(SmoothDcAdaptively(state->memory_manager,
                                           state->quantizer.dc_multipliers(), state->dc, pool));
  }
  return STATUS_OK;
}

}  // namespace

// Computes DC and AC of the whole frame in parallel over the groups and then codes the DC. The
// shared tables are set up first, the images next and the group tasks after that; the DC is coded
// last because it needs the samples of every group. If `rows_read` is set, it is called once for
// each group row whose pixels are no longer needed. The calls come from the tasks, so they may
// arrive in any order and from several threads at once.
Status InitEncoderPassState(const FrameHeader& header, const ThreePlaneImage& xyb,
                            const Rect& rect, const VogCmsInterface& cms,
                            const ParallelRunnerHandle& pool, EncoderPassState* state,
                            ModularStreamEncoder* encoder, EncoderStats* stats,
                            const WorkingRowsRead& rows_read) {
  (void)cms;
  const VogMemoryManager* manager = state->memory_manager;
  const FrameGrid& grid = state->frame_grid;
  VOG_ASSIGN_OR_RETURN(const size_t max_coefficients,
                       BeginFrameCoefficients(header, xyb, rect, state));
  // One 32-bit coefficient image per pass.
  while (state->coefficients.size() < header.passes.num_passes) {
    VOG_ASSIGN_OR_RETURN(MemoryManagerPtr<AcCoefficientImage> image,
                         CreateAcCoefficientImage(manager, kGroupCoefficientSamples, grid.num_groups));
    state->coefficients.push_back(std::move(image));
  }
  state->coefficients.resize(header.passes.num_passes);

  VOG_ASSIGN_OR_RETURN(ThreePlaneImage dc,
                       CreateThreePlaneImage(manager, grid.xsize_blocks, grid.ysize_blocks));
  std::vector<GroupCoefficientScratch> scratch;
  // Groups done per group row: a group reads only its own pixels, so a
  // group row's pixels are read for the last time once all its groups are
  // done.
  const uint64_t columns = std::max<uint64_t>(grid.xsize_groups, 1);
  // Rounded up: 7 groups in 3 columns make 3 rows, the last with a single group.
  const uint64_t group_rows = (grid.num_groups + columns - 1) / columns;
  std::unique_ptr<std::atomic<uint64_t>[]> groups_done;
  if (rows_read) {
    // The non-throwing form turns a failed allocation into an error status.
    groups_done.reset(new (std::nothrow) std::atomic<uint64_t>[group_rows]);
    if (groups_done == nullptr) return VOG_FAILURE("out of memory for the group counts");
    // The counters are set explicitly, as the array form of new may leave atomics without a value.
    for (uint64_t r = 0; r < group_rows; ++r) groups_done[r].store(0);
  }
  VOG_RETURN_IF_ERROR(RunTasksWithInit(
      pool, static_cast<uint32_t>(grid.num_groups),
      [&](size_t threads) -> Status {
        return AllocateThreadScratch(manager, threads, max_coefficients, &scratch);
      },
      [&](uint32_t g, size_t thread) -> Status {
        VOG_RETURN_IF_ERROR(
            ComputeGroupCoefficients(g, state, xyb, rect.x0, rect.y0, &dc, scratch[thread]));
        if (!groups_done) return STATUS_OK;
        const uint64_t row = g / columns;
        // The last group row can be short: with 7 groups in 3 columns, row 2 waits for one group
        // and not three.
        const uint64_t in_row = std::min<uint64_t>(columns, grid.num_groups - row * columns);
        // fetch_add returns the count before the addition, so exactly one task sees the row
        // completed and makes the call. The acquire-release order ensures that the other tasks'
        // reads of these pixels come before whatever the callback does with the rows.
        if (groups_done[row].fetch_add(1, std::memory_order_acq_rel) + 1 == in_row) {
          const uint64_t y0 = rect.y0 + row * grid.group_dim;
          // The end is cut to the frame, since the last group row may be lower than group_dim.
          rows_read(y0, std::min<uint64_t>(y0 + grid.group_dim, rect.y0 + rect.ysize));
        }
        return STATUS_OK;
      }));
  // The threads' buffers are released before the DC is coded, which keeps the peak memory down.
  scratch.clear();
  return EncodeFrameDc(header, pool, std::move(dc), state, encoder, stats);
}

// The DC half of InitEncoderPassState: the same setup and DC coding, but no coefficient images and
// no change to the quant field. The caller gets the largest varblock's coefficient count, the size
// that scratch for later ComputeGroupCoefficients calls needs.
ValueOrStatus<size_t> InitEncoderPassStateDc(const FrameHeader& header,
                                             const ThreePlaneImage& xyb, const Rect& rect,
                                             const ParallelRunnerHandle& pool,
                                             EncoderPassState* state,
                                             ModularStreamEncoder* encoder, EncoderStats* stats) {
  const VogMemoryManager* manager = state->memory_manager;
  const FrameGrid& grid = state->frame_grid;
  VOG_ASSIGN_OR_RETURN(const size_t max_coefficients,
                       BeginFrameCoefficients(header, xyb, rect, state));
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage dc,
                       CreateThreePlaneImage(manager, grid.xsize_blocks, grid.ysize_blocks));
  std::vector<GroupCoefficientScratch> scratch;
  GroupCoefficientOutputs outputs;
  // `passes` is left unset, which is what makes the group tasks stop after the DC.
  outputs.dc = &dc;
  VOG_RETURN_IF_ERROR(RunTasksWithInit(
      pool, static_cast<uint32_t>(grid.num_groups),
      [&](size_t threads) -> Status {
        return AllocateThreadScratch(manager, threads, max_coefficients, &scratch);
      },
      [&](uint32_t g, size_t thread) -> Status {
        return ComputeGroupCoefficients(g, state, xyb, rect.x0, rect.y0, outputs,
                                        scratch[thread]);
      }));
  scratch.clear();
  VOG_RETURN_IF_ERROR(EncodeFrameDc(header, pool, std::move(dc), state, encoder, stats));
  return size_t{max_coefficients};
}

// Hands each DC group's block rectangle to the encoder, one task per group. The state is only read
// here, but it is shared by all the tasks, so nothing else may change it while they run.
Status AddAllBlockMetadataGroups(const ParallelRunnerHandle& pool, EncoderPassState* state,
                                 ModularStreamEncoder* encoder) {
  const FrameGrid& grid = state->frame_grid;
  if (state->streaming_mode && grid.num_dc_groups != 1) {
    return VOG_FAILURE("a streamed chunk of %llu DC groups",
                       static_cast<unsigned long long>(grid.num_dc_groups));
  }
  return RunTasks(pool, static_cast<uint32_t>(grid.num_dc_groups),
                  [&](uint32_t d, size_t) -> Status {
                    // As for the DC streams, a streamed chunk uses the group number stored in the
                    // state, while the rectangle stays relative to the chunk.
                    const uint64_t index = state->streaming_mode ? state->dc_group_index : d;
                    return encoder->AddBlockMetadataGroup(DcGroupBlockRect(grid, d), index,
                                                          /*jpeg=*/false, *state);
                  });
}

}  // namespace vog
