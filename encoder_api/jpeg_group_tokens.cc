// SPDX-License-Identifier: BSD-3-Clause
// A JPEG frame's AC coefficients, zero counts and tokens, block by block
// from the file's coefficients.
#include "encoder_api/jpeg_group_tokens.h"

#include <algorithm>
#include <limits>

#include "core/zigzag.h"
#include "decode/ac_context.h"
#include "decode/transform_type.h"
#include "encoder_api/jpeg_frame_encoder.h"

namespace vog {
namespace {

// Position in the frame's layout of natural position n, and back: the
// frame's blocks are the transposed JPEG blocks.
constexpr uint32_t Transposed(uint32_t n) { return 8 * (n % 8) + n / 8; }

// Shifting down and back up clears the low bits, so a block is on the grid only if it is the first
// one its subsampled block covers. With a shift of 1, bx 2 gives 1 and then 2, on the grid; bx 3
// also gives 2, off it.
bool OnGrid(const JpegFrameCoefficients& source, size_t c, size_t bx, size_t by) {
  const uint32_t hs = source.hshift[c], vs = source.vshift[c];
  return ((bx >> hs) << hs) == bx && ((by >> vs) << vs) == by;
}

// Non-zero AC coefficients of a block.
template <typename T>
uint32_t CountAcNonZeros(const T* block) {
  // One straight loop, which the compiler turns into vector compares; the
  // DC sits at position 0 in both layouts.
  uint32_t count = 0;
  for (size_t i = 0; i < 64; ++i) count += block[i] != 0;
  return count - (block[0] != 0);
}

// Counts by position in whatever layout the block has, the DC included, so callers keep one array
// per layout and settle the DC themselves.
template <typename T>
void AddZeros(const T* block, int32_t counts[64]) {
  for (size_t i = 0; i < 64; ++i) counts[i] += block[i] == 0;
}

// Appends the coefficient tokens of one block with `z` non-zeros, read along
// `order` (positions in the block's own layout).
template <typename T>
Status AppendCoefficientTokens(const T* block, const uint32_t* order, uint32_t z, size_t base,
                               TokenStream* tokens) {
  // `left` counts the non-zeros still to send and ends the loop at the last one, so trailing zeros
  // cost no token. With z = 1 and the non-zero at k = 3, tokens go out for k = 1, 2 and 3 only.
  size_t left = z;
  // No coefficient precedes the first one, so its context takes this flag from the block's count
  // instead: 1 for up to four non-zeros, else 0.
  size_t previous = z <= 4 ? 1 : 0;
  for (size_t k = 1; k < 64 && left > 0; ++k) {
    const int32_t v = block[order[k]];
    tokens->emplace_back(static_cast<uint32_t>(base + ZeroDensityContext(left, k, 0, previous)),
                         PackSigned(v));
    previous = v != 0;
    left -= previous;
  }
  // Reached when the order misses a non-zero position, for example by listing another one twice:
  // MakeJpegBlockOrders checks the range of the entries, not that they differ.
  if (left != 0) return VOG_FAILURE("%zu non-zeros beyond the order", left);
  return STATUS_OK;
}

}  // namespace

Status GetFrameBlock(const JpegFrameCoefficients& source, size_t c, size_t bx, size_t by,
                     int32_t residual[64], FrameBlock* block) {
  *block = FrameBlock();
  // Both pointers stay null, which callers read as an all-zero block. This comes before
  // component_of is used, as a grey file sets only Y's entry.
  if (source.grey && c != 1) return STATUS_OK;
  const JpegData& jpeg = *source.jpeg;
  const JpegComponent& component = jpeg.components[source.component_of[c]];
  // Frame blocks become component blocks: with a shift of 1, bx 4 reads column 2.
  const size_t jx = bx >> source.hshift[c];
  const size_t jy = by >> source.vshift[c];
  if (jx >= component.width_in_blocks || jy >= component.height_in_blocks) {
    return VOG_FAILURE("component too small");
  }
  const int16_t* natural = component.coefficients() + 64 * (jy * component.width_in_blocks + jx);
  // Tiles span 8 frame blocks each way, so block 13 takes its factor from tile 1. Luma is never
  // predicted and always gets 0.
  const int32_t factor =
      source.cmap == nullptr || c == 1
          ? 0
          : (c == 0 ? source.cmap->ytox : source.cmap->ytob).Row<int8_t>(by / 8)[bx / 8];
  // Nothing to subtract: the caller gets a pointer into the component's own coefficients, and
  // `residual` is left untouched.
  if (factor == 0) {
    block->natural = natural;
    return STATUS_OK;
  }
  const JpegComponent& luma = jpeg.components[source.component_of[1]];
  if (bx >= luma.width_in_blocks || by >= luma.height_in_blocks) {
    return VOG_FAILURE("component too small");
  }
  const int16_t* luma_block = luma.coefficients() + 64 * (by * luma.width_in_blocks + bx);
  const int64_t* ratios = source.ratios[c];
  // n runs over the file's layout, while ratios and residual use the frame's: n = 1 is read from
  // both JPEG blocks and lands at position 8.
  for (uint32_t n = 0; n < 64; ++n) {
    const uint32_t position = Transposed(n);
    const int64_t v = JpegChromaResidual(natural[n], luma_block[n], factor, ratios[position]);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
      return VOG_FAILURE("chroma residual %lld beyond 32 bits", static_cast<long long>(v));
    }
    residual[position] = static_cast<int32_t>(v);
  }
  // The DC travels in the DC stream.
  residual[0] = 0;
  block->residual = residual;
  return STATUS_OK;
}

Status FillJpegGroupCoefficients(const JpegFrameCoefficients& source, const Rect& rect,
                                 int32_t* const rows[3]) {
  for (size_t c = 0; c < 3; ++c) {
    int32_t* out = rows[c];
    for (size_t by = rect.y0; by < rect.y0 + rect.ysize; ++by) {
      for (size_t bx = rect.x0; bx < rect.x0 + rect.xsize; ++bx, out += 64) {
        // Every block is written once: the coded ones with their
        // coefficients, the others with zeros.
        FrameBlock block;
        if (OnGrid(source, c, bx, by)) {
          // `out` doubles as the residual buffer, so a predicted block is already in place on
          // return and neither branch below touches it.
          VOG_RETURN_IF_ERROR(GetFrameBlock(source, c, bx, by, out, &block));
        }
        if (block.natural != nullptr) {
          for (uint32_t n = 0; n < 64; ++n) out[Transposed(n)] = block.natural[n];
          out[0] = 0;
        } else if (block.residual == nullptr) {
          std::fill_n(out, 64, 0);
        }
      }
    }
  }
  return STATUS_OK;
}

// Adds to `zeros` and only ever sets `*any`, so one set of counts can gather several rects; the
// caller initialises both.
Status AddJpegGroupZeroCounts(const JpegFrameCoefficients& source, const Rect& rect,
                              const uint8_t* counted, int32_t zeros[3][64], bool* any) {
  int32_t residual[64];
  for (size_t c = 0; c < 3; ++c) {
    // Zeros of the blocks read in the file's layout and of those computed
    // in the frame's, and the number of all-zero blocks.
    int32_t natural_zeros[64] = {};
    int32_t frame_zeros[64] = {};
    int32_t natural_blocks = 0, zero_blocks = 0;
    const uint8_t* flag = counted;
    for (size_t by = rect.y0; by < rect.y0 + rect.ysize; ++by) {
      for (size_t bx = rect.x0; bx < rect.x0 + rect.xsize; ++bx) {
        // The flag advances even for skipped blocks, to stay in step with the rect's row order.
        if (*flag++ == 0) continue;
        *any = true;
        FrameBlock block;
        if (OnGrid(source, c, bx, by)) {
          VOG_RETURN_IF_ERROR(GetFrameBlock(source, c, bx, by, residual, &block));
        }
        if (block.natural != nullptr) {
          AddZeros(block.natural, natural_zeros);
          ++natural_blocks;
        } else if (block.residual != nullptr) {
          AddZeros(block.residual, frame_zeros);
        } else {
          ++zero_blocks;
        }
      }
    }
    // The frame codes no DC: it is zero in every block.
    natural_zeros[0] = natural_blocks;
    // Transposing the sums once here saves doing it for each block. Every counted block adds one
    // at position 0: 10 natural, 3 predicted and 2 zero blocks give 15.
    for (uint32_t n = 0; n < 64; ++n) {
      zeros[c][Transposed(n)] += natural_zeros[n] + frame_zeros[Transposed(n)] + zero_blocks;
    }
  }
  return STATUS_OK;
}

bool MakeJpegBlockOrders(const uint32_t* orders, JpegBlockOrders* block_orders) {
  const size_t bucket = kOrderBucket[DCT8];
  for (size_t c = 0; c < 3; ++c) {
    const uint32_t* order = orders + CoefficientOrderOffset(bucket, c);
    // AppendCoefficientTokens starts at k = 1 and natural blocks still hold their DC, so a DC
    // later in the order would be sent as an AC coefficient.
    if (order[0] != 0) return false;
    for (size_t k = 0; k < 64; ++k) {
      if (order[k] >= 64) return false;
      block_orders->frame[c][k] = order[k];
      // Transposed is its own inverse (1 to 8, 8 to 1), so it also maps frame positions back to
      // the file's.
      block_orders->natural[c][k] = Transposed(order[k]);
    }
  }
  return true;
}

Status MakeJpegGroupTokens(const JpegFrameCoefficients& source, const JpegBlockOrders& orders,
                           const Rect& rect, const ImagePlane& quant_dc,
                           const ImagePlane& raw_quant_field, const BlockContextMap& map,
                           ThreePlaneImage* nonzeros, TokenStream* tokens) {
  tokens->clear();
  // Upper bound: three channels, each with one count token and at most 63 coefficient tokens per
  // block.
  tokens->reserve(192 * rect.xsize * rect.ysize);
  const size_t num_contexts = map.num_contexts;
  const size_t bucket = kOrderBucket[DCT8];
  int32_t residual[64];
  for (size_t by = 0; by < rect.ysize; ++by) {
    const uint8_t* dc_row = quant_dc.Row<uint8_t>(rect.y0 + by) + rect.x0;
    const int32_t* quant_row = raw_quant_field.Row<int32_t>(rect.y0 + by) + rect.x0;
    for (size_t bx = 0; bx < rect.xsize; ++bx) {
      for (size_t c : {size_t{1}, size_t{0}, size_t{2}}) {
        const size_t hs = source.hshift[c], vs = source.vshift[c];
        const size_t sbx = bx >> hs, sby = by >> vs;
        // The grid is tested relative to the rect but GetFrameBlock takes frame positions, so the
        // rect's origin must itself lie on every channel's grid.
        if ((sbx << hs) != bx || (sby << vs) != by) continue;
        FrameBlock block;
        VOG_RETURN_IF_ERROR(
            GetFrameBlock(source, c, rect.x0 + bx, rect.y0 + by, residual, &block));
        const uint32_t z = block.natural != nullptr    ? CountAcNonZeros(block.natural)
                           : block.residual != nullptr ? CountAcNonZeros(block.residual)
                                                       : 0;
        ImagePlane& counts = nonzeros->Plane(c);
        int32_t* row = counts.Row<int32_t>(sby);
        const int32_t* above = sby == 0 ? nullptr : counts.Row<int32_t>(sby - 1);
        const uint32_t predicted = PredictNonZeros(row, above, sbx);
        row[sbx] = static_cast<int32_t>(z);
        const size_t block_context = map.Context(dc_row[bx], quant_row[sbx], bucket, c);
        tokens->emplace_back(
            static_cast<uint32_t>(NonZeroCountContext(predicted, num_contexts, block_context)), z);
        // The count token alone describes an empty block.
        if (z == 0) continue;
        const size_t base = CoefficientContextBase(num_contexts, block_context);
        VOG_RETURN_IF_ERROR(
            block.natural != nullptr
                ? AppendCoefficientTokens(block.natural, orders.natural[c], z, base, tokens)
                : AppendCoefficientTokens(block.residual, orders.frame[c], z, base, tokens));
      }
    }
  }
  // Appending returns nothing that the loop checks, so the stream's own status is reported here.
  return tokens->status();
}

}  // namespace vog
