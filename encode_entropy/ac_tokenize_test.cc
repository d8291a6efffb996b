// SPDX-License-Identifier: BSD-3-Clause
// AC tokens written by the encoder and read back by the decoder's varblock
// reader, walking the group as the decoder does.
#include "encode_entropy/ac_tokenize.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/allocator.h"
#include "core/image_ops.h"
#include "decode/ac_context.h"
#include "decode/ac_varblock.h"
#include "decode/entropy_code.h"
#include "encode_entropy/entropy_encode.h"

namespace vog {
namespace {

// One way of sampling the channels for the round trip. The name becomes the suffix of the test's
// name, and channel_mode 1 halves channels 0 and 2 in both directions.
struct Layout {
  const char* name;
  uint32_t channel_mode;  // 0 none, 1 4:2:0
};

class AcTokenizeTest : public ::testing::TestWithParam<Layout> {};

// Writes random coefficients as tokens, entropy codes them, then reads them back with
// DecodeAcVarblock and compares every coefficient sent. The reading loop has to visit varblocks
// and channels in the tokenizer's order and hand over the same context inputs, because the
// predicted count depends on counts stored for earlier blocks. One difference would pick another
// context and garble all that follows.
TEST_P(AcTokenizeTest, TokensReadBackExactly) {
  VogMemoryManager mm;
  ASSERT_EQ(InitMemoryManager(&mm, nullptr), STATUS_OK);
  ChromaSubsampling subsampling;
  if (GetParam().channel_mode == 1) {
    subsampling.channel_mode[0] = subsampling.channel_mode[2] = 1;
    subsampling.max_hshift = subsampling.max_vshift = 1;
  }
  const size_t w = 16, h = 12;
  auto types_made = CreateTransformTypeImage(&mm, w, h);
  ASSERT_TRUE(types_made.ok());
  TransformTypeImage types = std::move(types_made).value();
  ASSERT_EQ(FillBytePlane(kUnsetTransformCell, &types.cells), STATUS_OK);
  // Every type that fits, placed left to right in rows; DCT8 fills gaps.
  std::mt19937 rng(17);
  const bool subsampled = GetParam().channel_mode != 0;
  // The scan runs row by row and skips cells covered by an earlier varblock, so an unset cell is
  // the top left corner of a new one.
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      if (types.Row(y)[x] != kUnsetTransformCell) continue;
      uint8_t type = static_cast<uint8_t>(rng() % 12);
      if (type >= 6 && subsampled) type = DCT8;  // keep chroma-aligned sizes
      // The bounds are tested first, which keeps the loops below from reading cells outside the 16
      // x 12 image.
      bool fits = x + kCoveredBlocksX[type] <= w && y + kCoveredBlocksY[type] <= h;
      for (size_t iy = 0; fits && iy < kCoveredBlocksY[type]; ++iy) {
        for (size_t ix = 0; ix < kCoveredBlocksX[type]; ++ix) {
          fits &= types.Row(y + iy)[x + ix] == kUnsetTransformCell;
        }
      }
      // At an odd column or row the chroma channels skip the varblock altogether. A larger
      // transform starting there would leave the chroma blocks it covers uncoded.
      if (subsampled && IsMultiBlockType(type) && (x % 2 || y % 2)) fits = false;
      // DCT8 covers just the current unset cell, so the fallback can't overlap a neighbour and the
      // scan leaves no cell unset.
      ASSERT_EQ(types.Set(x, y, fits ? type : uint8_t{DCT8}, true), STATUS_OK);
    }
  }
  auto quant_dc = CreateBytePlane(&mm, w, h);
  auto quant = CreatePlane(&mm, w, h, 4, 0);
  ASSERT_TRUE(quant_dc.ok() && quant.ok());
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      quant_dc.value().Row<uint8_t>(y)[x] = 0;
      // Values of 1 to 9 vary the quantizer input of the block context from cell to cell.
      quant.value().Row<int32_t>(y)[x] = 1 + static_cast<int32_t>(rng() % 9);
    }
  }
  BlockContextMap map;
  std::vector<uint32_t> orders(kCoefficientOrderSize);
  for (uint8_t type = 0; type < kNumTransformTypes; ++type) {
    for (size_t c = 0; c < 3; ++c) {
      // Slices are addressed by order bucket and channel, the same lookup the tokenizer and the
      // coefficient filling below use.
      NaturalCoefficientOrder(type, orders.data() + CoefficientOrderOffset(kOrderBucket[type], c));
    }
  }
  // Sparse coefficients, lowest frequencies zero, some large values.
  std::vector<int32_t> coefficients[3];
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const uint8_t cell = types.Row(y)[x];
      if (!IsFirstBlock(cell)) continue;
      const uint8_t type = CellType(cell);
      // Chroma values are drawn even for varblocks off the 4:2:0 grid. Neither the tokenizer nor
      // the check reads those, but they keep a varblock at one offset in all three channels.
      for (size_t c = 0; c < 3; ++c) {
        const size_t start = coefficients[c].size();
        coefficients[c].resize(start + CoefficientCount(type), 0);
        // Starting at the covered block count leaves the lowest frequencies zero: 126 of the 128
        // positions of a DCT16X8 are drawn. The tokenizer does not send those first positions, so
        // a value there would fail the comparison.
        for (size_t k = CoveredBlocks(type); k < CoefficientCount(type); ++k) {
          const uint32_t r = rng() % 100;
          const uint32_t position = orders[CoefficientOrderOffset(kOrderBucket[type], c) + k];
          // Of 100 draws about 70 give zero, 27 a value from -3 to 3 (which may be zero too) and 3
          // a value from -2500 to 2499, so both short and long tokens occur.
          coefficients[c][start + position] =
              r < 70 ? 0 : r < 97 ? static_cast<int32_t>(rng() % 7) - 3 : static_cast<int32_t>(rng() % 5000) - 2500;
        }
      }
    }
  }
  auto scratch = CreateThreePlaneImageOf(&mm, w, h, 4);
  ASSERT_TRUE(scratch.ok());
  const int32_t* rows[3] = {coefficients[0].data(), coefficients[1].data(),
                            coefficients[2].data()};
  std::vector<TokenStream> streams(1);
  ASSERT_EQ(MakeCoefficientTokens(orders.data(), Rect{0, 0, w, h}, rows, types, subsampling,
                                  &scratch.value(), &streams[0], quant_dc.value(), quant.value(),
                                  map),
            STATUS_OK);
  const size_t num_contexts = map.num_contexts * kAcContextsPerBlockContext;
  BitWriter writer(&mm);
  EntropyEncodingTables tables;
  std::vector<uint8_t> context_map;
  ASSERT_TRUE(BuildEntropyCode(&mm, EntropyEncodingOptions(), num_contexts, &streams, &tables,
                               &context_map, &writer, 0, nullptr)
                  .ok());
  // The tokens follow the code description in the same writer, so the reader can go straight from
  // the tables to the symbols.
  ASSERT_EQ(EmitTokenStream(streams[0], tables, context_map, 0, &writer, 0, nullptr), STATUS_OK);

  // The decoder's walk: varblocks in block order, channels Y, X, B.
  BitReader reader(writer.data(), writer.WrittenBytes());
  EntropyCodeSet code;
  ContextMap read_map;
  ASSERT_EQ(ReadEntropyCodeSet(&mm, &reader, num_contexts, &code, &read_map), STATUS_OK);
  read_map.resize(read_map.size() + 16, 0);
  auto symbols = SymbolReader::Create(code, &reader, 0);
  ASSERT_TRUE(symbols.ok());
  AcPassStream pass{&reader, &symbols.value(), read_map.data(), orders.data(), 0,
                    code.lz77.enabled};
  // The reader keeps counts of its own. Sharing the tokenizer's scratch would hide a wrong count,
  // since predictions have to come from what was decoded.
  auto nonzeros = CreateThreePlaneImageOf(&mm, w, h, 4);
  ASSERT_TRUE(nonzeros.ok());
  size_t offset = 0;
  for (size_t by = 0; by < h; ++by) {
    for (size_t bx = 0; bx < w; ++bx) {
      const uint8_t cell = types.Row(by)[bx];
      if (!IsFirstBlock(cell)) continue;
      const uint8_t type = CellType(cell);
      const size_t n = CoefficientCount(type);
      for (size_t c : {size_t{1}, size_t{0}, size_t{2}}) {
        const size_t hs = subsampling.HShift(c), vs = subsampling.VShift(c);
        const size_t sbx = bx >> hs, sby = by >> vs;
        if ((sbx << hs) != bx || (sby << vs) != by) continue;
        ImagePlane& counts = nonzeros.value().Plane(c);
        int32_t* row = counts.Row<int32_t>(sby);
        const uint32_t predicted =
            PredictNonZeros(row, sby == 0 ? nullptr : counts.Row<int32_t>(sby - 1), sbx);
        // The indices must be those of the tokenizer: full resolution column for the DC value,
        // subsampled column for the quantizer, and the full resolution row for both.
        const size_t block_context = map.Context(quant_dc.value().Row<uint8_t>(by)[bx],
                                                 quant.value().Row<int32_t>(by)[sbx],
                                                 kOrderBucket[type], c);
        std::vector<int32_t> decoded(n, 0);
        uint32_t nz = 0;
        ASSERT_EQ(DecodeAcVarblock(pass, map.num_contexts, block_context, predicted, type, c,
                                   decoded.data(), &nz),
                  STATUS_OK);
        // The decoded count has to be stored before the next varblock of this channel, whose
        // prediction reads it from the left or from above.
        StoreNonZeros(row + sbx, counts.PixelsPerRow(), kCoveredBlocksX[type],
                      kCoveredBlocksY[type], nz, kLog2CoveredBlocks[type]);
        for (size_t k = 0; k < n; ++k) {
          ASSERT_EQ(decoded[k], coefficients[c][offset + k]) << bx << "," << by << " c" << c;
        }
      }
      // The offset moves on even when chroma was skipped, since the coefficient rows hold an entry
      // for every varblock in every channel.
      offset += n;
    }
  }
  // Equal coefficients alone would not show a stream that ends in the wrong place; the final ANS
  // state does.
  EXPECT_TRUE(symbols.value().CheckFinalState());
  EXPECT_EQ(reader.Close(), STATUS_OK);
}

INSTANTIATE_TEST_SUITE_P(Layouts, AcTokenizeTest,
                         ::testing::Values(Layout{"full", 0}, Layout{"420", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AcTokenizeCountTest, HandCounts) {
  std::vector<int32_t> block(64, 0);
  block[0] = 5;  // DC position not counted
  block[63] = 1;
  EXPECT_EQ(CountNonZeros(DCT8, block.data()), 1u);
  // All 128 values are one, so the count is 128 less the two lowest frequencies.
  std::vector<int32_t> wide(128, 1);
  // DCT16X8: 8 rows of 16; the first two of row 0 are the lowest frequencies.
  EXPECT_EQ(CountNonZeros(DCT16X8, wide.data()), 126u);
}

}  // namespace
}  // namespace vog
