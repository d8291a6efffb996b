// SPDX-License-Identifier: BSD-3-Clause
// AC coefficient tokenization.
#include "encode_entropy/ac_tokenize.h"

#include "core/zigzag.h"
#include "decode/ac_context.h"

namespace vog {

uint32_t CountNonZeros(uint8_t type, const int32_t* coefficients) {
  const size_t cx = LayoutBlocksX(type), cy = LayoutBlocksY(type);
  const size_t row_length = 8 * cx;
  // All of them in one straight loop (which the compiler turns into vector
  // compares), less those of the cy × cx corner of lowest frequencies.
  uint32_t count = 0;
  for (size_t i = 0; i < 64 * cx * cy; ++i) count += coefficients[i] != 0;
  for (size_t y = 0; y < cy; ++y) {
    for (size_t x = 0; x < cx; ++x) count -= coefficients[y * row_length + x] != 0;
  }
  return count;
}

Status MakeCoefficientTokens(const uint32_t* orders, const Rect& rect,
                             const int32_t* const coefficients[3],
                             const TransformTypeImage& types,
                             const ChromaSubsampling& subsampling, ThreePlaneImage* nonzeros,
                             TokenStream* tokens, const ImagePlane& quant_dc,
                             const ImagePlane& raw_quant_field, const BlockContextMap& map,
                             bool shrink) {
  tokens->clear();
  tokens->reserve(192 * rect.xsize * rect.ysize);
  // Every channel's row holds every varblock at the same offset, as the
  // decoder's coefficient image does; a subsampled channel's entries of
  // blocks off its grid stay unused.
  size_t offset = 0;
  const size_t num_contexts = map.num_contexts;
  for (size_t by = 0; by < rect.ysize; ++by) {
    const uint8_t* type_row = types.Row(rect.y0 + by) + rect.x0;
    const uint8_t* dc_row = quant_dc.Row<uint8_t>(rect.y0 + by) + rect.x0;
    const int32_t* quant_row = raw_quant_field.Row<int32_t>(rect.y0 + by) + rect.x0;
    for (size_t bx = 0; bx < rect.xsize; ++bx) {
      if (!IsFirstBlock(type_row[bx])) continue;
      const uint8_t type = CellType(type_row[bx]);
      const size_t log2_covered = kLog2CoveredBlocks[type];
      const size_t covered = size_t{1} << log2_covered;
      const size_t n = 64 * covered;
      const size_t bucket = kOrderBucket[type];
      for (size_t c : {size_t{1}, size_t{0}, size_t{2}}) {
        const size_t hs = subsampling.HShift(c), vs = subsampling.VShift(c);
        const size_t sbx = bx >> hs, sby = by >> vs;
        if ((sbx << hs) != bx || (sby << vs) != by) continue;
        const int32_t* block = coefficients[c] + offset;
        const uint32_t z = CountNonZeros(type, block);
        ImagePlane& counts = nonzeros->Plane(c);
        int32_t* row = counts.Row<int32_t>(sby);
        const int32_t* above = sby == 0 ? nullptr : counts.Row<int32_t>(sby - 1);
        const uint32_t predicted = PredictNonZeros(row, above, sbx);
        StoreNonZeros(row + sbx, counts.PixelsPerRow(), kCoveredBlocksX[type],
                      kCoveredBlocksY[type], z, log2_covered);
        const size_t block_context = map.Context(dc_row[bx], quant_row[sbx], bucket, c);
        tokens->emplace_back(
            static_cast<uint32_t>(NonZeroCountContext(predicted, num_contexts, block_context)), z);
        if (z == 0) continue;
        const uint32_t* order = orders + CoefficientOrderOffset(bucket, c);
        const size_t base = CoefficientContextBase(num_contexts, block_context);
        size_t left = z;
        size_t previous = z <= n / 16 ? 1 : 0;
        for (size_t k = covered; k < n && left > 0; ++k) {
          const int32_t v = block[order[k]];
          tokens->emplace_back(
              static_cast<uint32_t>(base + ZeroDensityContext(left, k, log2_covered, previous)),
              PackSigned(v));
          previous = v != 0;
          left -= previous;
        }
        if (left != 0) return VOG_FAILURE("%zu non-zeros beyond the order", left);
      }
      offset += n;
    }
  }
  // The reservation above is the worst case, several times what a typical
  // group writes; a frame keeps every group's tokens until it is written.
  if (shrink) tokens->shrink_to_fit();
  return tokens->status();
}

}  // namespace vog
