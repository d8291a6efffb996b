// SPDX-License-Identifier: BSD-3-Clause
// AC group decoding: the coefficient reader over a group's pass streams and
// the drawing of a group from its DC alone.
#include "frame_decode/ac_group_decoder.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <new>

#include "decode/ac_context.h"
#include "decode/ac_varblock.h"
#include "decode/symbol_reader.h"
#include "decode/transform_type.h"
#include "frame_decode/varblock_reconstruction.h"

namespace vog {
namespace {

// Columns and rows of the cache's DC buffer; the group's DC lands at
// column kDcBufferColumn (one row pointer's offset before it) and row 2.
constexpr size_t kDcBufferColumns = 64;
// Two padding rows above the group's DC and two below it leave 32 rows for the DC itself.
constexpr size_t kDcBufferRows = 36;
constexpr size_t kDcBufferColumn = kRowXOffset;

// Index `i` reflected into [0, n).
int64_t Mirror(int64_t i, int64_t n) {
  while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - 1 - i;
  // The edge sample is repeated: with n = 5, -1 gives 0, -2 gives 1 and 5 gives 4. A very small n
  // can take several bounces: -2 with n = 1 goes to 1, then to 0. The range must not be empty, or
  // the loop would not end.
  return i;
}

// Reads a group's coefficients from its pass streams.
class AcGroupReader : public CoefficientSource {
 public:
  // Binds the reader to passes first_pass … first_pass + num_passes − 1 and
  // reads each pass's histogram selector.
  Status Init(const FrameHeader& header, BitReader* const* readers, size_t num_passes,
              size_t group, DecoderPassState* state, GroupDecodeCache* cache, size_t first_pass) {
    SharedFrameState& shared = *state->shared;
    num_passes_ = num_passes;
    map_ = &shared.block_context_map;
    num_block_contexts_ = map_->num_contexts;
    rect_ = GroupBlockRect(shared.frame_grid, group);
    for (size_t c = 0; c < 3; ++c) {
      hshift_[c] = header.chroma_subsampling.HShift(c);
      vshift_[c] = header.chroma_subsampling.VShift(c);
    }
    quant_field_ = &shared.raw_quant_field;
    dc_classes_ = &shared.quant_dc;
    block_contexts_.Init(*map_);
    if (!rect_.FitsIn(quant_field_->xsize(), quant_field_->ysize()) ||
        !rect_.FitsIn(dc_classes_->xsize(), dc_classes_->ysize())) {
      return VOG_FAILURE("group %zu outside the block planes", group);
    }
    // Entries of the context map that one histogram set takes. With 15 block contexts a set is
    // 7425 entries, so selector 1 starts at entry 7425.
    const size_t contexts_per_set = num_block_contexts_ * 495;
    // i counts the passes of this call and indexes the reader's own arrays and the cached counts.
    // The frame-wide pass number indexes the codes, context maps, orders and shifts.
    for (size_t i = 0; i < num_passes; ++i) {
      const size_t pass = first_pass + i;
      if (pass >= state->entropy_codes.size() || pass >= state->context_maps.size()) {
        return VOG_FAILURE("pass %zu has no entropy code", pass);
      }
      // The selector lies ahead of the coded symbols in the same bit stream, so it must be read
      // before a symbol reader is created on that stream.
      size_t selector = 0;
      VOG_RETURN_IF_ERROR(ReadHistogramSelector(readers[i], shared.num_histograms, &selector));
      const ContextMap& map = state->context_maps[pass];
      if ((selector + 1) * contexts_per_set > map.size()) {
        return VOG_FAILURE("histogram set %zu outside the context map", selector);
      }
      const EntropyCodeSet& code = state->entropy_codes[pass];
      VOG_ASSIGN_OR_RETURN(symbols_[i], SymbolReader::Create(code, readers[i], 0));
      AcPassStream& stream = streams_[i];
      stream.reader = readers[i];
      // The stream points into this object's own symbols_ array, so the reader must stay where it
      // is once Init has run.
      stream.symbols = &symbols_[i];
      stream.context_map = map.data() + selector * contexts_per_set;
      // An order size of 0 would satisfy the first comparison for any pass, which is why it is
      // refused separately.
      if ((pass + 1) * shared.coefficient_order_size > shared.coefficient_orders.size() ||
          shared.coefficient_order_size == 0) {
        return VOG_FAILURE("no coefficient orders for pass %zu", pass);
      }
      stream.orders = shared.coefficient_orders.data() + pass * shared.coefficient_order_size;
      stream.shift = header.passes.shift[pass];
      stream.lz77 = code.lz77.enabled;
      non_zeros_[i] = &cache->non_zero_counts[i];
      // StartRow and Load index these planes without further checks, so their size is settled
      // here, once per group.
      for (size_t c = 0; c < 3; ++c) {
        if (non_zeros_[i]->Plane(c).ysize() < 32 || non_zeros_[i]->Plane(c).xsize() < 32) {
          return VOG_FAILURE("non-zero counts of pass %zu not prepared", pass);
        }
        non_zero_stride_[i][c] = non_zeros_[i]->Plane(c).PixelsPerRow();
      }
    }
    return STATUS_OK;
  }

  // Must run before the blocks of row `by` are loaded, since Load uses the row pointers set here.
  // Count planes are relative to the group and subsampled: with a vertical shift of 1, block rows
  // 0 and 1 both use count row 0. The group's top row has no row above, so prediction does not
  // reach into another group.
  void StartRow(size_t by) override {
    for (size_t i = 0; i < num_passes_; ++i) {
      for (size_t c = 0; c < 3; ++c) {
        const size_t row = by >> vshift_[c];
        current_[i][c] = non_zeros_[i]->Row<int32_t>(c, row);
        above_[i][c] = row == 0 ? nullptr : non_zeros_[i]->Row<int32_t>(c, row - 1);
      }
    }
    // These two planes cover the whole frame, so the group's origin is added here and Load can
    // index them with columns relative to the group.
    quant_row_ = quant_field_->Row<int32_t>(rect_.y0 + by) + rect_.x0;
    dc_class_row_ = dc_classes_->Row<uint8_t>(rect_.y0 + by) + rect_.x0;
  }

  Status LoadBlock(size_t bx, size_t by, uint8_t type, size_t size, size_t log2_covered,
                   int32_t* const destinations[3]) override {
    return Load(bx, by, type, size, log2_covered, destinations);
  }

  // Both coefficient widths go through the same template, so the parsing, contexts and count
  // bookkeeping cannot differ between them.
  Status LoadBlock16(size_t bx, size_t by, uint8_t type, size_t size, size_t log2_covered,
                     int16_t* const destinations[3]) override {
    return Load(bx, by, type, size, log2_covered, destinations);
  }

  // Meaningful only after the group's last block has been loaded, when each pass's symbol stream
  // has been consumed.
  Status CheckFinalStates() const {
    for (size_t i = 0; i < num_passes_; ++i) {
      if (!symbols_[i].CheckFinalState()) return VOG_FAILURE("AC pass stream final state");
    }
    return STATUS_OK;
  }

 private:
  // Gathers the channels present at this block, then for each pass predicts their non-zero counts,
  // decodes them and records the new counts for the neighbours still to come. Each pass works on
  // the same destinations, so a coefficient builds up over the passes.
  template <typename T>
  Status Load(size_t bx, size_t by, uint8_t type, size_t size, size_t log2_covered,
              T* const destinations[3]) {
    (void)size;
    const size_t bucket = kOrderBucket[type];
    // The channels this block position holds, in the stream's order.
    AcVarblockChannel<T> channels[3];
    size_t columns[3];
    size_t count = 0;
    for (size_t c : {size_t{1}, size_t{0}, size_t{2}}) {
      const size_t sbx = bx >> hshift_[c];
      const size_t sby = by >> vshift_[c];
      // A subsampled channel has a block only where the position is a multiple of its sampling
      // step. With a horizontal shift of 1, bx = 4 gives column 2 and is kept, while bx = 5 also
      // gives 2 but shifts back to 4 and is skipped.
      if ((sbx << hshift_[c]) != bx || (sby << vshift_[c]) != by) continue;
      AcVarblockChannel<T>& channel = channels[count];
      channel.channel = c;
      // The DC class is the luma block's; the quantization value is read at
      // the subsampled column of the luma row.
      channel.block_context =
          block_contexts_.Context(dc_class_row_[bx], quant_row_[sbx], bucket, c);
      channel.coefficients = destinations[c];
      columns[count++] = sbx;
    }
    const size_t cells_x = kCoveredBlocksX[type], cells_y = kCoveredBlocksY[type];
    for (size_t i = 0; i < num_passes_; ++i) {
      // Predictions depend on the pass, because each pass keeps its own counts. They can be made
      // for the channels together before decoding, since a channel is predicted only from its own
      // count plane.
      for (size_t j = 0; j < count; ++j) {
        const size_t c = channels[j].channel;
        channels[j].predicted = PredictNonZeros(current_[i][c], above_[i][c], columns[j]);
      }
      VOG_RETURN_IF_ERROR(
          DecodeAcVarblockChannels(streams_[i], num_block_contexts_, type, channels, count));
      // The count goes into every block cell the transform covers, so that later blocks to the
      // right and below find it whichever cell they touch. It has to follow the decoding, which
      // supplies nonzeros.
      for (size_t j = 0; j < count; ++j) {
        const size_t c = channels[j].channel;
        StoreNonZeros(current_[i][c] + columns[j], non_zero_stride_[i][c], cells_x, cells_y,
                      channels[j].nonzeros, log2_covered);
      }
    }
    return STATUS_OK;
  }

  size_t num_passes_ = 0;
  AcPassStream streams_[Passes::kMaxPasses] = {};
  SymbolReader symbols_[Passes::kMaxPasses];
  ThreePlaneImage* non_zeros_[Passes::kMaxPasses] = {};
  // Rows of the count planes for the current block row, valid from one StartRow to the next. A
  // null above_ entry marks the top row of the group.
  int32_t* current_[Passes::kMaxPasses][3] = {};
  const int32_t* above_[Passes::kMaxPasses][3] = {};
  size_t non_zero_stride_[Passes::kMaxPasses][3] = {};
  const BlockContextMap* map_ = nullptr;
  BlockContextLookup block_contexts_;
  size_t num_block_contexts_ = 0;
  const ImagePlane* quant_field_ = nullptr;
  const ImagePlane* dc_classes_ = nullptr;
  const int32_t* quant_row_ = nullptr;
  const uint8_t* dc_class_row_ = nullptr;
  Rect rect_;
  size_t hshift_[3] = {};
  size_t vshift_[3] = {};
};

Status InitDcBuffer(GroupDecodeCache* cache, const VogMemoryManager* manager) {
  // A non-zero width means an earlier group already made the buffer. It is reused as it is, so the
  // clearing below happens only once per cache.
  if (cache->dc_buffer.xsize() != 0) return STATUS_OK;
  VOG_ASSIGN_OR_RETURN(cache->dc_buffer, CreateFloatPlane(manager, kDcBufferColumns, kDcBufferRows));
  // Columns the upsampler reads past the group's DC when it widens its loop
  // to whole vectors stay defined.
  for (size_t y = 0; y < kDcBufferRows; ++y) {
    memset(cache->dc_buffer.Row<float>(y), 0, kDcBufferColumns * sizeof(float));
  }
  return STATUS_OK;
}

// Fills the group's pipeline input with its DC upsampled 8×.
Status DrawFromDc(const FrameHeader& header, size_t group, DecoderPassState* state,
                  GroupDecodeCache* cache, const PipelineGroupInput& input) {
  // Only this path needs the upsampler, so its absence is an error here rather than at setup.
  RenderStage* upsampler = state->dc_only_upsampler.get();
  if (upsampler == nullptr) {
    return VOG_FAILURE("drawing a group from its DC needs the image's 8x upsampling weights");
  }
  SharedFrameState& shared = *state->shared;
  if (shared.dc == nullptr) return VOG_FAILURE("no DC image");
  VOG_RETURN_IF_ERROR(InitDcBuffer(cache, state->memory_manager()));
  ImagePlane& buffer = cache->dc_buffer;
  // Measured in blocks, which is also the DC's resolution: one sample per 8x8 block.
  const Rect r = GroupBlockRect(shared.frame_grid, group);
  if (r.empty()) return VOG_FAILURE("group %zu outside the frame", group);
  for (size_t c = 0; c < 3; ++c) {
    const size_t hs = header.chroma_subsampling.HShift(c);
    const size_t vs = header.chroma_subsampling.VShift(c);
    const ImagePlane& dc = shared.dc->Plane(c);
    // Sizes round up so that a partly covered subsampled column or row is kept: 5 blocks at a
    // shift of 1 give (5 + 1) >> 1 = 3 samples.
    const Rect s{r.x0 >> hs, r.y0 >> vs, (r.xsize + (size_t{1} << hs) - 1) >> hs,
                 (r.ysize + (size_t{1} << vs) - 1) >> vs};
    // Where the group borders other groups, this brings in up to two real neighbouring samples per
    // side. Only the sides at the frame's edge are left to be mirrored.
    VOG_RETURN_IF_ERROR(
        CopyRectWithPadding(s, dc, 2, Rect{kDcBufferColumn, 2, s.xsize, s.ysize}, &buffer));
    const uint64_t width = dc.xsize() >> hs;
    const int64_t height = static_cast<int64_t>(dc.ysize() >> vs);
    // Mirror would loop forever on an empty range, so this has to come before the row loop.
    if (height == 0 || width == 0) return VOG_FAILURE("empty DC plane");
    // Mirror the frame's left and right edges into the buffer.
    for (size_t y = 0; y < s.ysize + 4; ++y) {
      float* row = buffer.Row<float>(y);
      for (size_t j = 0; j < 2; ++j) {
        // Left and right are filled in turn for each j, which matters for a plane one sample wide:
        // the right side's first copy supplies the sample that the left side's second copy reads.
        if (s.x0 == 0) row[kDcBufferColumn - 1 - j] = row[kDcBufferColumn + j];
        if (s.x0 + s.xsize + 2 >= width) {
          // Buffer column just past the frame's last sample. For a group at x0 = 32 in a plane 40
          // wide it is kDcBufferColumn + 8, and that column and the next are copied from offsets 7
          // and 6.
          const size_t e = kDcBufferColumn + width - s.x0;
          if (e + j < kDcBufferColumns && e >= 1 + j) row[e + j] = row[e - 1 - j];
        }
      }
    }
    if (c >= input.num_channels()) return VOG_FAILURE("pipeline input without colour");
    const GroupInputBuffer target = input.Buffer(c);
    if (target.plane == nullptr) return VOG_FAILURE("no input plane for channel %zu", c);
    // The upsampler writes 8 outputs per input, its loop widened to 4 inputs.
    const uint64_t out_width = 8 * ((s.xsize + 3) / 4 * 4);
    // In the test below each offset is compared with its limit before being subtracted from it, so
    // the unsigned differences cannot wrap.
    const size_t stride = target.plane->PixelsPerRow();
    // Row pointers start kRowXOffset samples early: input planes keep that
    // much room before their first row.
    if (target.rect.x0 > stride ||
        out_width > stride - target.rect.x0 || target.rect.y0 > target.plane->ysize() ||
        8 * s.ysize > target.plane->ysize() - target.rect.y0) {
      return VOG_FAILURE("pipeline input of channel %zu too small for the DC", c);
    }
    for (size_t y = s.y0; y < s.y0 + s.ysize; ++y) {
      float* in_rows[5];
      for (int k = -2; k <= 2; ++k) {
        // Reflection works on frame rows, and only then is the row mapped into the buffer, where
        // row 2 holds s.y0. At the top of the frame, y = 0 and k = -2 give index 1 and buffer row
        // 3. Inside the frame, the same step reaches the padding rows copied from the neighbouring
        // groups.
        const int64_t index = Mirror(static_cast<int64_t>(y) + k, height);
        const int64_t buffer_row = index - static_cast<int64_t>(s.y0) + 2;
        if (buffer_row < 0 || buffer_row >= static_cast<int64_t>(kDcBufferRows)) {
          return VOG_FAILURE("DC row outside the buffer");
        }
        // No offset is applied, unlike for the output rows, because the DC already starts
        // kRowXOffset samples into the buffer.
        in_rows[k + 2] = buffer.Row<float>(static_cast<size_t>(buffer_row));
      }
      float* out_rows[8];
      for (size_t i = 0; i < 8; ++i) {
        out_rows[i] = target.plane->Row<float>(target.rect.y0 + 8 * (y - s.y0) + i) +
                      target.rect.x0 - kRowXOffset;
      }
      VOG_RETURN_IF_ERROR(upsampler->ProcessRow(StageRows(in_rows, 5), StageRows(out_rows, 8), 0,
                                                s.xsize, s.x0, y, 0));
    }
  }
  return STATUS_OK;
}

}  // namespace

uint32_t AcPassValueBits(const EntropyCodeSet& code, const ContextMap& map,
                         size_t num_histogram_sets, size_t num_block_contexts) {
  // Context maps name at most 256 histograms.
  constexpr size_t kMaxHistograms = 256;
  // The cap keeps the indices of the final loop inside `used`.
  const size_t num_histograms = std::min(code.num_histograms(), kMaxHistograms);
  bool used[kMaxHistograms];
  // With LZ77 every histogram starts out as used, and the scan of the context map is skipped.
  std::fill_n(used, kMaxHistograms, code.lz77.enabled);
  if (!code.lz77.enabled) {
    // Per set: the non-zero count contexts, then the coefficient contexts.
    const size_t first = num_block_contexts * kNonZeroCountClasses;
    const size_t per_set = num_block_contexts * kAcContextsPerBlockContext;
    for (size_t set = 0; set < num_histogram_sets; ++set) {
      // Starting at `first` leaves out the count contexts of each set, so a histogram used only
      // for counts does not raise the bound. Entries past the end of a short map are ignored.
      for (size_t i = set * per_set + first; i < (set + 1) * per_set && i < map.size(); ++i) {
        used[map[i]] = true;
      }
    }
  }
  // Stays 0 when no histogram is used by a coefficient context.
  uint32_t bits = 0;
  for (size_t h = 0; h < num_histograms; ++h) {
    if (used[h]) bits = std::max(bits, HistogramValueBits(code, h));
  }
  // A coded u of b bits unpacks to a signed value of b bits.
  return bits;
}

Status CopyRectWithPadding(const Rect& source_rect, const ImagePlane& source, size_t margin,
                           const Rect& destination_rect, ImagePlane* destination) {
  if (!source_rect.FitsIn(source.xsize(), source.ysize())) {
    return VOG_FAILURE("source rectangle outside its plane");
  }
  // Each side is widened only as far as the source reaches: with margin 2 and x0 = 1, the left
  // side gets one sample. The caller is not told how much was added and must fill the rest itself,
  // as DrawFromDc does by mirroring. The fit check above keeps the subtractions for the right and
  // bottom sides from wrapping.
  const uint64_t left = std::min<uint64_t>(margin, source_rect.x0);
  const uint64_t top = std::min<uint64_t>(margin, source_rect.y0);
  const uint64_t right =
      std::min<uint64_t>(margin, source.xsize() - source_rect.x0 - source_rect.xsize);
  const uint64_t bottom =
      std::min<uint64_t>(margin, source.ysize() - source_rect.y0 - source_rect.ysize);
  // Checked before `to` is formed, since its unsigned origin would otherwise wrap around.
  if (destination_rect.x0 < left || destination_rect.y0 < top) {
    return VOG_FAILURE("no room for the padding");
  }
  const Rect from{source_rect.x0 - left, source_rect.y0 - top, source_rect.xsize + left + right,
                  source_rect.ysize + top + bottom};
  const Rect to{destination_rect.x0 - left, destination_rect.y0 - top, from.xsize, from.ysize};
  if (!to.FitsIn(destination->xsize(), destination->ysize()) ||
      source.element_size() != destination->element_size()) {
    return VOG_FAILURE("destination rectangle outside its plane");
  }
  // Rows are copied as raw bytes, so the planes need only the same element size. The two areas
  // must not overlap, as memcpy requires.
  const size_t element = source.element_size();
  for (uint64_t y = 0; y < from.ysize; ++y) {
    memcpy(destination->ByteRow(to.y0 + y) + to.x0 * element,
           source.ByteRow(from.y0 + y) + from.x0 * element, from.xsize * element);
  }
  return STATUS_OK;
}

Status DecodeAcGroup(const FrameHeader& header, BitReader* const* readers, size_t num_passes,
                     size_t group, DecoderPassState* state, GroupDecodeCache* cache,
                     const PipelineGroupInput& input, size_t first_pass, bool force_draw,
                     bool dc_only, bool* should_run, JpegData* jpeg,
                     const YCbCrGroupRows* direct) {
  // With 3 passes in the frame, first_pass 1 and num_passes 2 complete it and draw, while
  // first_pass 0 and num_passes 2 draw only when forced.
  const bool draw = first_pass + num_passes == header.passes.num_passes || force_draw;
  // Written before any work is done, so it is set even when the call then fails. The returned
  // status must be looked at first.
  if (should_run != nullptr) *should_run = draw;
  // Zero passes with first_pass above 0 is a different case: coefficients of earlier passes exist,
  // so it goes through the ordinary block path below with no stream to read.
  if (draw && num_passes == 0 && first_pass == 0) {
    if (jpeg != nullptr) return VOG_FAILURE("a JPEG file cannot be rebuilt from the DC alone");
    return DrawFromDc(header, group, state, cache, input);
  }
  if (dc_only && num_passes != 0) return VOG_FAILURE("AC passes given for a DC-only draw");
  // Must precede Init, which fills arrays of kMaxPasses entries without checking the count itself.
  if (num_passes > Passes::kMaxPasses || first_pass + num_passes > header.passes.num_passes) {
    return VOG_FAILURE("passes %zu..%zu of %u", first_pass, first_pass + num_passes,
                       header.passes.num_passes);
  }
  // The reader holds state for the maximum number of passes, so it lives on the heap, and a failed
  // allocation becomes a status instead of an exception.
  std::unique_ptr<AcGroupReader> reader(new (std::nothrow) AcGroupReader());
  if (reader == nullptr) return VOG_FAILURE("AC group reader allocation");
  VOG_RETURN_IF_ERROR(reader->Init(header, readers, num_passes, group, state, cache, first_pass));
  // The block loop pulls coefficients from the reader through the CoefficientSource interface.
  // When the group is not drawn yet, they are kept for a later call that brings further passes.
  VOG_RETURN_IF_ERROR(DecodeGroupBlocks(header, reader.get(), cache, state, group, input,
                                        draw ? GroupDrawMode::kDraw
                                             : GroupDrawMode::kKeepCoefficients,
                                        jpeg, direct));
  // The final states can be judged only after the last block, so a damaged stream may be reported
  // after the group has already been drawn.
  return reader->CheckFinalStates();
}

}  // namespace vog
