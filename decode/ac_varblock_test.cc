// SPDX-License-Identifier: BSD-3-Clause
// AC varblock reading from streams written symbol by symbol: one histogram
// of 256 eight-bit prefix codes, so every symbol is a plain byte.
#include "decode/ac_varblock.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/allocator.h"
#include "decode/ac_context.h"
#include "decode/entropy_code.h"
#include "decode/transform_type.h"
#include "testing/entropy_test_writer.h"

namespace vog {
namespace {

using testing::BitBuilder;

struct HandStream {
  // Writes the code header for `num_contexts` contexts, one histogram with
  // direct tokens below 256, then `values` as 8-bit codes.
  HandStream(size_t num_contexts, const std::vector<uint32_t>& values) {
    testing::TestCode code;
    code.context_map.assign(num_contexts, 0);
    testing::TestHistogram h;
    h.e = 8, h.m = 0, h.l = 0;
    h.lengths.assign(256, 8);
    code.histograms = {h};
    testing::WriteTestCodeHeader(code, &bits);
    std::vector<testing::TestSymbol> symbols;
    for (uint32_t v : values) symbols.push_back(testing::ValueSymbol(code, 0, v));
    testing::WriteTestSymbols(code, symbols, {}, &bits);
    bits.Bits(16, 0);
  }
  BitBuilder bits;
};

class AcVarblockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitMemoryManager(&mm_, nullptr), STATUS_OK);
    orders_.resize(kCoefficientOrderSize);
    for (uint8_t type : {DCT8, DCT16X16}) {
      for (size_t c = 0; c < 3; ++c) {
        NaturalCoefficientOrder(type,
                                orders_.data() + CoefficientOrderOffset(kOrderBucket[type], c));
      }
    }
  }
  // Calls read(pass) on a pass stream of `values` with the default block
  // contexts and pass shift `shift`, then closes the stream.
  template <typename ReadFn>
  Status WithPass(const std::vector<uint32_t>& values, uint32_t shift, ReadFn&& read) {
    HandStream stream(kBlockContexts * kAcContextsPerBlockContext, values);
    BitReader reader(stream.bits.bytes().data(), stream.bits.bytes().size());
    EntropyCodeSet code;
    ContextMap map;
    const size_t num_contexts = kBlockContexts * kAcContextsPerBlockContext;
    VOG_RETURN_IF_ERROR(ReadEntropyCodeSet(&mm_, &reader, num_contexts, &code, &map));
    map.push_back(0);  // the entry past the map that AcPassStream asks for
    VOG_ASSIGN_OR_RETURN(SymbolReader symbols, SymbolReader::Create(code, &reader, 0));
    AcPassStream pass{&reader, &symbols, map.data(), orders_.data(), shift, false};
    const Status status = read(pass);
    reader.Close().IgnoreError();
    return status;
  }
  // Reads one varblock of `type` from `values` into coefficients that all
  // start at `start`.
  template <typename T>
  Status Read(uint8_t type, const std::vector<uint32_t>& values, uint32_t shift,
              std::vector<T>* coefficients, uint32_t* nonzeros, T start = 0) {
    return WithPass(values, shift, [&](const AcPassStream& pass) {
      coefficients->assign(CoefficientCount(type), start);
      return DecodeAcVarblock(pass, kBlockContexts, 3, 32, type, 1, coefficients->data(),
                              nonzeros);
    });
  }
  // Reads the Y, X and B channels of a DCT8 varblock from `values`, which
  // are followed by `pad` unread integers, through one
  // DecodeAcVarblockChannels call; `*bits` receives the bits the channels
  // took.
  Status ReadThreeChannels(const std::vector<uint32_t>& values, size_t pad,
                           std::vector<int32_t> coefficients[3], uint32_t nonzeros[3],
                           uint64_t* bits) {
    std::vector<uint32_t> padded = values;
    padded.resize(values.size() + pad, 0);
    return WithPass(padded, 0, [&](const AcPassStream& pass) {
      const uint64_t start = pass.reader->TotalBitsConsumed();
      AcVarblockChannel<int32_t> channels[3];
      const size_t stream_order[3] = {1, 0, 2};
      for (size_t i = 0; i < 3; ++i) {
        coefficients[i].assign(64, 0);
        channels[i] = {stream_order[i], 3, 32, coefficients[i].data(), 99};
      }
      const Status status = DecodeAcVarblockChannels(pass, kBlockContexts, DCT8, channels, 3);
      for (size_t i = 0; i < 3; ++i) nonzeros[i] = channels[i].nonzeros;
      *bits = pass.reader->TotalBitsConsumed() - start;
      return status;
    });
  }
  static constexpr size_t kBlockContexts = 15;  // the default map's
  VogMemoryManager mm_;
  std::vector<uint32_t> orders_;
};

TEST_F(AcVarblockTest, ZeroCountReadsOneSymbol) {
  std::vector<int32_t> c;
  uint32_t nz = 99;
  ASSERT_EQ(Read(DCT8, {0}, 0, &c, &nz), STATUS_OK);
  EXPECT_EQ(nz, 0u);
  for (int32_t v : c) EXPECT_EQ(v, 0);
}

TEST_F(AcVarblockTest, CoefficientsFollowTheOrderWithShift) {
  // Three non-zeros: +1 (u 2), 0, -2 (u 3), +3 (u 6); pass shift 2.
  std::vector<int32_t> c;
  uint32_t nz = 0;
  ASSERT_EQ(Read(DCT8, {3, 2, 0, 3, 6}, 2, &c, &nz), STATUS_OK);
  EXPECT_EQ(nz, 3u);
  // Natural order positions 1, 8, 16, 9 (zigzag), scaled by 4.
  EXPECT_EQ(c[1], 4);
  EXPECT_EQ(c[8], 0);
  EXPECT_EQ(c[16], -8);
  EXPECT_EQ(c[9], 12);
  // A count left over after the last position fails.
  std::vector<uint32_t> short_block = {2};
  for (int i = 0; i < 63; ++i) short_block.push_back(0);
  EXPECT_EQ(Read(DCT8, short_block, 0, &c, &nz), STATUS_ERROR);
}

// Coefficients add to what earlier passes left; 16-bit storage wraps in 16
// bits, negative values included, where 32-bit storage keeps the sum.
TEST_F(AcVarblockTest, AdditionsWrapInSixteenBitStorage) {
  struct Case {
    std::vector<uint32_t> values;
    uint32_t shift;
    int32_t start;
    int32_t sum;
    int16_t wrapped;
  };
  const Case cases[] = {
      {{1, 6}, 0, 32766, 32769, -32767},    // +3
      {{1, 7}, 3, -32766, -32798, 32738},   // -4 × 8
      {{1, 5}, 2, -100, -112, -112},        // -3 × 4, no wrap
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::Message() << "start " << test.start);
    uint32_t nz = 0;
    std::vector<int16_t> narrow;
    ASSERT_EQ(Read<int16_t>(DCT8, test.values, test.shift, &narrow, &nz,
                            static_cast<int16_t>(test.start)),
              STATUS_OK);
    std::vector<int32_t> wide;
    ASSERT_EQ(Read<int32_t>(DCT8, test.values, test.shift, &wide, &nz, test.start), STATUS_OK);
    EXPECT_EQ(nz, 1u);
    // The first position of the natural order is 1.
    EXPECT_EQ(narrow[1], test.wrapped);
    EXPECT_EQ(wide[1], test.sum);
    EXPECT_EQ(narrow[2], test.start);
    EXPECT_EQ(wide[2], test.start);
  }
}

TEST_F(AcVarblockTest, Dct16x16AcceptsAtMost252NonZeros) {
  std::vector<uint32_t> values = {252};
  for (int i = 0; i < 252; ++i) values.push_back(1);  // -1 each
  std::vector<int32_t> c;
  uint32_t nz = 0;
  ASSERT_EQ(Read(DCT16X16, values, 0, &c, &nz), STATUS_OK);
  EXPECT_EQ(nz, 252u);
  for (size_t i = 0; i < 256; ++i) {
    // The four lowest frequencies (top-left 2x2 of 16-wide rows) stay 0.
    const bool lowest = (i == 0 || i == 1 || i == 16 || i == 17);
    EXPECT_EQ(c[i], lowest ? 0 : -1) << i;
  }
  values[0] = 253;
  values.push_back(1);
  EXPECT_EQ(Read(DCT16X16, values, 0, &c, &nz), STATUS_ERROR);
}

TEST_F(AcVarblockTest, CountAboveThePositionsLeftFailsAtOnce) {
  // 62 non-zeros in a DCT8: after two zeros 62 remain for 61 positions;
  // the read stops there instead of reading contexts past its block.
  std::vector<uint32_t> values = {62, 0, 0};
  for (int i = 0; i < 61; ++i) values.push_back(2);
  std::vector<int32_t> c;
  uint32_t nz = 0;
  EXPECT_EQ(Read(DCT8, values, 0, &c, &nz), STATUS_ERROR);
  EXPECT_EQ(c[8], 0);
  EXPECT_EQ(c[16], 0);  // nothing after the failing position was written
}

// The channels of a varblock read in one call, with the end of the stream
// at every distance around where the reads leave their fast form for the
// one that checks every refill (the three channels of a DCT8 may take up to
// 192 integers of 6 bytes each: the prefix-coded reads test the position
// only within 1160 bytes of the end): the same coefficients and counts, and
// exactly the channels' bits taken.
TEST_F(AcVarblockTest, ChannelsReadAlikeAtAnyDistanceFromTheEnd) {
  // Y: +1, 0, -2, +3; X: -1 at the third position; B: none.
  const std::vector<uint32_t> values = {3, 2, 0, 3, 6, 1, 0, 0, 1, 0};
  std::vector<size_t> pads = {0, 1, 8, 1000, 4000};
  for (size_t pad = 370; pad < 420; ++pad) pads.push_back(pad);
  for (size_t pad = 1130; pad < 1190; ++pad) pads.push_back(pad);
  for (size_t pad : pads) {
    SCOPED_TRACE(pad);
    std::vector<int32_t> c[3];
    uint32_t nz[3];
    uint64_t bits = 0;
    ASSERT_EQ(ReadThreeChannels(values, pad, c, nz, &bits), STATUS_OK);
    EXPECT_EQ(bits, 8u * values.size());
    EXPECT_EQ(nz[0], 3u);
    EXPECT_EQ(nz[1], 1u);
    EXPECT_EQ(nz[2], 0u);
    std::vector<int32_t> y(64, 0), x(64, 0);
    y[1] = 1, y[16] = -2, y[9] = 3;  // natural order positions 1, 8, 16, 9
    x[16] = -1;
    EXPECT_EQ(c[0], y);
    EXPECT_EQ(c[1], x);
    EXPECT_EQ(c[2], std::vector<int32_t>(64, 0));
    // A count of 64 in the second channel fails after the first is read.
    std::vector<uint32_t> bad = {3, 2, 0, 3, 6, 64};
    ASSERT_EQ(ReadThreeChannels(bad, pad, c, nz, &bits), STATUS_ERROR);
    EXPECT_EQ(nz[0], 3u);
    EXPECT_EQ(c[0], y);
  }
}

TEST(HistogramSelectorTest, BitsPerSetCount) {
  BitBuilder bits;
  bits.Bits(2, 3);
  bits.Bits(2, 2);
  BitReader reader(bits.bytes().data(), bits.bytes().size());
  size_t selector = 9;
  ASSERT_EQ(ReadHistogramSelector(&reader, 1, &selector), STATUS_OK);
  EXPECT_EQ(selector, 0u);
  EXPECT_EQ(reader.TotalBitsConsumed(), 0u);
  EXPECT_EQ(ReadHistogramSelector(&reader, 3, &selector), STATUS_ERROR);  // 3 of 3
  ASSERT_EQ(ReadHistogramSelector(&reader, 3, &selector), STATUS_OK);
  EXPECT_EQ(selector, 2u);
  EXPECT_EQ(reader.TotalBitsConsumed(), 4u);
  EXPECT_EQ(ReadHistogramSelector(&reader, 0, &selector), STATUS_ERROR);
  EXPECT_EQ(reader.Close(), STATUS_OK);
}

TEST(AcContextTest, NonZeroPrediction) {
  const int32_t row[3] = {10, 20, 0};
  const int32_t above[3] = {5, 7, 0};
  EXPECT_EQ(PredictNonZeros(row, nullptr, 0), 32u);
  EXPECT_EQ(PredictNonZeros(row, nullptr, 1), 10u);
  EXPECT_EQ(PredictNonZeros(row, above, 0), 5u);
  EXPECT_EQ(PredictNonZeros(row, above, 1), 9u);  // (7 + 10 + 1) / 2
  // Count classes: the prediction below 8, else 4 + min(p, 64) / 2.
  EXPECT_EQ(NonZeroCountContext(7, 15, 2), 2u + 15 * 7);
  EXPECT_EQ(NonZeroCountContext(9, 15, 2), 2u + 15 * 8);
  EXPECT_EQ(NonZeroCountContext(500, 15, 2), 2u + 15 * 36);
}

}  // namespace
}  // namespace vog
