// SPDX-License-Identifier: BSD-3-Clause
// Dequantization tables: reading every encoding from hand-written fields,
// weights against a direct evaluation of the formulas, and the defaults.
#include "decode/dequant_tables.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "core/allocator.h"
#include "core/bit_writer.h"
#include "core/fields.h"

namespace vog {
namespace {

class DequantTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitMemoryManager(&mm_, nullptr), STATUS_OK); }
  // Fields written one by one; F16 values through the header writer.
  struct Fields {
    explicit Fields(const VogMemoryManager* mm) : writer(mm) {}
    void Bits(size_t n, uint64_t v) {
      BitAllotment a;
      ASSERT_EQ(writer.OpenAllotment(&a, n), STATUS_OK);
      writer.Write(n, v);
      uint64_t used, unused;
      ASSERT_EQ(writer.CloseAllotment(&a, &used, &unused), STATUS_OK);
    }
    void F16(float v) {
      BitAllotment a;
      ASSERT_EQ(writer.OpenAllotment(&a, 16), STATUS_OK);
      ASSERT_EQ(WriteF16(v, &writer), STATUS_OK);
      uint64_t used, unused;
      ASSERT_EQ(writer.CloseAllotment(&a, &used, &unused), STATUS_OK);
    }
    void Bands(std::vector<float> values) {  // same bands for the three channels
      Bits(4, values.size() - 1);
      for (int c = 0; c < 3; ++c) {
        for (float v : values) F16(v);
      }
    }
    BitWriter writer;
  };
  VogMemoryManager mm_;
};

// Direct evaluation of the band weights: b_i by the band multipliers, then
// b_i * (b_{i+1} / b_i)^(d - i) at the scaled distance d, in double.
double DirectBandWeight(const std::vector<double>& params, size_t rows, size_t columns, size_t y,
                        size_t x) {
  std::vector<double> bands = {params[0]};
  for (size_t i = 1; i < params.size(); ++i) {
    const double v = params[i];
    bands.push_back(bands.back() * (v > 0 ? 1 + v : 1 / (1 - v)));
  }
  if (bands.size() == 1) return bands[0];
  const double scale = (bands.size() - 1) / 1.41421449;
  const double dx = x * scale / (columns - 1), dy = y * scale / (rows - 1);
  const double d = sqrt(dx * dx + dy * dy);
  const size_t i = static_cast<size_t>(d);
  return bands[i] * pow(bands[i + 1] / bands[i], d - i);
}

TEST_F(DequantTablesTest, LayoutSizes) {
  EXPECT_EQ(QuantKindOffset(16, 2) + 64 * 16 * 32, kDequantTableEntries);
  EXPECT_EQ(QuantKindOffset(1, 0), 192u);
  EXPECT_EQ(QuantKindOffset(4, 1), 4 * 192u + 256u);
}

TEST_F(DequantTablesTest, FastPowApproximatesPow) {
  for (float base : {0.1f, 0.5f, 1.5f, 3.0f, 100.0f}) {
    for (float e : {0.0f, 0.25f, 0.5f, 0.99f}) {
      EXPECT_NEAR(FastPow(base, e), powf(base, e), 2e-4 * powf(base, e)) << base << " " << e;
    }
  }
}

TEST_F(DequantTablesTest, DefaultDctTableMatchesDirectEvaluation) {
  DequantizationTables tables;
  ASSERT_EQ(tables.EnsureComputed(&mm_, 1u << DCT8), STATUS_OK);
  // The library's DCT8 bands, X channel: 3150 then the relative steps.
  const std::vector<double> x_bands = {3150, 0, -0.4, -0.4, -0.4, -2};
  const float* weights = tables.Weights(DCT8, 0);
  const float* multipliers = tables.Multipliers(DCT8, 0);
  EXPECT_EQ(weights[0], 0.0f);  // the DC position is never dequantized
  for (size_t i = 1; i < 64; ++i) {
    const double expected = DirectBandWeight(x_bands, 8, 8, i / 8, i % 8);
    EXPECT_NEAR(weights[i], expected, 2e-4 * expected) << i;
    EXPECT_FLOAT_EQ(multipliers[i], 1.0f / weights[i]) << i;
  }
}

// The defaults of the four kinds the library holds in full, per channel,
// position by position: identity and 2x2 by hand from their values, 4x4 and
// 8x8 from their bands.
TEST_F(DequantTablesTest, DefaultSmallTablesMatchTheirValues) {
  DequantizationTables tables;
  ASSERT_EQ(tables.EnsureComputed(&mm_, (1u << DCT8) | (1u << IDENTITY) | (1u << DCT2X2) |
                                            (1u << DCT4X4)),
            STATUS_OK);
  const double identity[3][3] = {{280, 3160, 3160}, {60, 864, 864}, {18, 200, 200}};
  const double dct2[3][6] = {{3840, 2560, 1280, 640, 480, 300},
                             {960, 640, 320, 180, 140, 120},
                             {640, 320, 128, 64, 32, 16}};
  const std::vector<double> dct4_bands[3] = {
      {2200, 0, 0, 0}, {392, 0, 0, 0}, {112, -0.25, -0.25, -0.5}};
  const std::vector<double> dct8_bands[3] = {{3150, 0, -0.4, -0.4, -0.4, -2},
                                             {560, 0, -0.3, -0.3, -0.3, -0.3},
                                             {512, -2, -1, 0, -1, -2}};
  for (size_t c = 0; c < 3; ++c) {
    for (size_t i = 0; i < 64; ++i) {
      const size_t y = i / 8, x = i % 8;
      SCOPED_TRACE(::testing::Message() << "channel " << c << " position " << i);
      // Identity: q0 everywhere, q1 at 1 and 8, q2 at 9.
      double want = i == 1 || i == 8 ? identity[c][1] : i == 9 ? identity[c][2] : identity[c][0];
      if (i == 0) want = 0;
      EXPECT_EQ(tables.Weights(IDENTITY, c)[i], static_cast<float>(want));
      // 2x2: nested squares of 2, 4 and 8.
      if (i == 0) {
        want = 0;
      } else if (i == 1 || i == 8) {
        want = dct2[c][0];
      } else if (i == 9) {
        want = dct2[c][1];
      } else if (y < 4 && x < 4) {
        want = y < 2 || x < 2 ? dct2[c][2] : dct2[c][3];
      } else {
        want = y < 4 || x < 4 ? dct2[c][4] : dct2[c][5];
      }
      EXPECT_EQ(tables.Weights(DCT2X2, c)[i], static_cast<float>(want));
      // 4x4: bands of a 4 x 4 block, each weight covering 2 x 2 positions.
      want = i == 0 ? 0 : DirectBandWeight(dct4_bands[c], 4, 4, y / 2, x / 2);
      EXPECT_NEAR(tables.Weights(DCT4X4, c)[i], want, 2e-4 * want);
      want = i == 0 ? 0 : DirectBandWeight(dct8_bands[c], 8, 8, y, x);
      EXPECT_NEAR(tables.Weights(DCT8, c)[i], want, 2e-4 * want);
      for (uint8_t type : {IDENTITY, DCT2X2, DCT4X4, DCT8}) {
        if (i == 0) continue;
        EXPECT_FLOAT_EQ(tables.Multipliers(type, c)[i], 1.0f / tables.Weights(type, c)[i]);
      }
    }
  }
}

TEST_F(DequantTablesTest, DefaultsOfKindsWithoutKnownBandsFail) {
  // Kinds 0..3 are computed from the library; 16x16 (kind 4) and AFV need
  // default bands that this library does not have.
  DequantizationTables tables;
  EXPECT_EQ(tables.EnsureComputed(&mm_, (1u << DCT8) | (1u << IDENTITY) | (1u << DCT2X2) |
                                            (1u << DCT4X4)),
            STATUS_OK);
  for (uint8_t type : {DCT16X16, DCT4X8, AFV0, DCT64X64}) {
    DequantizationTables fresh;
    EXPECT_EQ(fresh.EnsureComputed(&mm_, 1u << type), STATUS_ERROR) << int(type);
  }
}

TEST_F(DequantTablesTest, CodedEncodingsOfEveryMode) {
  Fields f(&mm_);
  f.Bits(1, 0);  // not all default
  // Kind 0: DCT with two bands.
  f.Bits(3, QUANT_MODE_DCT);
  f.Bands({40, 0.5f});
  // Kind 1: identity.
  f.Bits(3, QUANT_MODE_IDENTITY);
  for (int i = 0; i < 9; ++i) f.F16(2 + i);
  // Kind 2: DCT2.
  f.Bits(3, QUANT_MODE_DCT2);
  for (int i = 0; i < 18; ++i) f.F16(1 + i);
  // Kind 3: DCT4 with multipliers 2, 4.
  f.Bits(3, QUANT_MODE_DCT4);
  for (int c = 0; c < 3; ++c) {
    f.F16(2);
    f.F16(4);
  }
  f.Bands({30, -1});
  // Kinds 4 to 8: DCT with one band.
  for (int k = 4; k <= 8; ++k) {
    f.Bits(3, QUANT_MODE_DCT);
    f.Bands({10 + float(k)});
  }
  // Kind 9: DCT4X8 with multiplier 0.5.
  f.Bits(3, QUANT_MODE_DCT4X8);
  for (int c = 0; c < 3; ++c) f.F16(0.5f);
  f.Bands({20, 1});
  // Kind 10: AFV.
  f.Bits(3, QUANT_MODE_AFV);
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 9; ++i) f.F16(i < 6 ? 1 + i : 0.25f);
  }
  f.Bands({20, 1});
  f.Bands({30, 0});
  // Kinds 11 to 16: library.
  for (int k = 11; k <= 16; ++k) f.Bits(3, QUANT_MODE_LIBRARY);
  f.Bits(8, 0);
  BitReader reader(f.writer.data(), f.writer.WrittenBytes());
  DequantizationTables tables;
  ASSERT_EQ(DecodeDequantizationTables(&tables, &mm_, &reader, nullptr), STATUS_OK);
  ASSERT_EQ(reader.Close(), STATUS_OK);
  uint32_t mask = 0;
  for (uint8_t t = 0; t < 18; ++t) mask |= 1u << t;
  ASSERT_EQ(tables.EnsureComputed(&mm_, mask), STATUS_OK);

  // Kind 0: coded first band 40 is scaled by 64.
  EXPECT_NEAR(tables.Weights(DCT8, 1)[63], DirectBandWeight({40 * 64, 0.5}, 8, 8, 7, 7), 0.2);
  EXPECT_NEAR(tables.Weights(DCT8, 1)[1], DirectBandWeight({40 * 64, 0.5}, 8, 8, 0, 1), 0.2);
  // Identity: q0 everywhere, q1 at 1 and 8, q2 at 9 (channel 1: 5, 6, 7).
  const float* id = tables.Weights(IDENTITY, 1);
  EXPECT_FLOAT_EQ(id[2], 5 * 64);
  EXPECT_FLOAT_EQ(id[1], 6 * 64);
  EXPECT_FLOAT_EQ(id[8], 6 * 64);
  EXPECT_FLOAT_EQ(id[9], 7 * 64);
  // DCT2 of channel 0 (values 1..6 x 64): 1 at 1 and 8, 2 at 9, 3 at
  // (0..1, 2..3), 4 at (2..3, 2..3), 5 at (0..3, 4..7), 6 at (4..7, 4..7).
  const float* d2 = tables.Weights(DCT2X2, 0);
  EXPECT_FLOAT_EQ(d2[1], 64);
  EXPECT_FLOAT_EQ(d2[8], 64);
  EXPECT_FLOAT_EQ(d2[9], 128);
  EXPECT_FLOAT_EQ(d2[1 * 8 + 3], 192);
  EXPECT_FLOAT_EQ(d2[3 * 8 + 0], 192);
  EXPECT_FLOAT_EQ(d2[2 * 8 + 3], 256);
  EXPECT_FLOAT_EQ(d2[3 * 8 + 5], 320);
  EXPECT_FLOAT_EQ(d2[6 * 8 + 1], 320);
  EXPECT_FLOAT_EQ(d2[7 * 8 + 7], 384);
  // DCT4: 4x4 band weights doubled up (positions 1, 8 and 9 all take the
  // first band); positions 1 and 8 divided by 2, 9 by 4.
  const float* d4 = tables.Weights(DCT4X4, 2);
  const double w01 = 30 * 64;
  EXPECT_NEAR(d4[1], w01 / 2, 1e-3 * w01);
  EXPECT_NEAR(d4[8], w01 / 2, 1e-3 * w01);
  EXPECT_NEAR(d4[9], w01 / 4, 1e-3 * w01);
  EXPECT_NEAR(d4[2], DirectBandWeight({30 * 64, -1}, 4, 4, 0, 1), 1e-3 * w01);
  EXPECT_NEAR(d4[7 * 8 + 7], DirectBandWeight({30 * 64, -1}, 4, 4, 3, 3), 1e-3 * w01);
  // One band: a flat table.
  EXPECT_FLOAT_EQ(tables.Weights(DCT16X16, 0)[100], 14 * 64);
  EXPECT_FLOAT_EQ(tables.Weights(DCT16X32, 2)[511], 18 * 64);
  // DCT4X8: rows of the 4x8 weights doubled up; position 8 divided by 0.5.
  const float* d48 = tables.Weights(DCT4X8, 0);
  const double w10 = DirectBandWeight({20 * 64, 1}, 4, 8, 0, 0);
  EXPECT_NEAR(d48[8], w10 / 0.5, 1e-3 * w10);
  EXPECT_NEAR(d48[7 * 8 + 7], DirectBandWeight({20 * 64, 1}, 4, 8, 3, 7), 1e-3 * w10);
  EXPECT_EQ(tables.Weights(DCT8X4, 0), d48);
  // AFV: fixed places of the nine values.
  const float* afv = tables.Weights(AFV2, 0);
  EXPECT_FLOAT_EQ(afv[8], 64);     // q0
  EXPECT_FLOAT_EQ(afv[1], 128);    // q1
  EXPECT_FLOAT_EQ(afv[16], 192);   // q2
  EXPECT_FLOAT_EQ(afv[2], 256);    // q3
  EXPECT_FLOAT_EQ(afv[18], 320);   // q4
  EXPECT_NEAR(afv[1 * 8 + 5], DirectBandWeight({20 * 64, 1}, 4, 8, 0, 5), 1e-3 * w10);
  EXPECT_NEAR(afv[2 * 8 + 3], 30 * 64, 0.01);  // the flat 4x4 bands, through FastPow
  // Kind 11 kept the library encoding and its default is unavailable.
  EXPECT_EQ(tables.EnsureComputed(&mm_, 1u << DCT64X64), STATUS_ERROR);
}

TEST_F(DequantTablesTest, InvalidEncodingsFail) {
  struct Case {
    const char* what;
    uint32_t kind;
    uint32_t mode;
    float value;
  };
  // Kind 4 (16x16) takes only the DCT, raw and library modes.
  for (const Case& c : {Case{"identity for 16x16", 4, QUANT_MODE_IDENTITY, 1},
                        Case{"AFV for 16x16", 4, QUANT_MODE_AFV, 1},
                        Case{"zero identity value", 1, QUANT_MODE_IDENTITY, 0},
                        Case{"zero first band", 0, QUANT_MODE_DCT, 0},
                        Case{"raw without a reader", 0, QUANT_MODE_RAW, 1}}) {
    SCOPED_TRACE(c.what);
    Fields f(&mm_);
    f.Bits(1, 0);
    for (uint32_t k = 0; k < c.kind; ++k) f.Bits(3, 0);
    f.Bits(3, c.mode);
    if (c.mode == QUANT_MODE_DCT) f.Bands({c.value});
    for (int i = 0; i < 40; ++i) f.F16(c.value);
    BitReader reader(f.writer.data(), f.writer.WrittenBytes());
    DequantizationTables tables;
    EXPECT_EQ(DecodeDequantizationTables(&tables, &mm_, &reader, nullptr), STATUS_ERROR);
    reader.Close().IgnoreError();
  }
  // Raw tables: a tiny denominator or weights of 1e8 and more fail at
  // computation.
  QuantTableEncoding raw;
  raw.mode = QUANT_MODE_RAW;
  raw.raw.values.assign(192, 1);
  raw.raw.denominator = 1e-9f;
  std::vector<float> table(kDequantTableEntries), inverse(kDequantTableEntries);
  size_t position = 0;
  EXPECT_EQ(ComputeDequantizationTable(raw, table.data(), inverse.data(), 0, &position),
            STATUS_ERROR);
  raw.raw.denominator = 0.5f;
  position = 0;
  EXPECT_EQ(ComputeDequantizationTable(raw, table.data(), inverse.data(), 0, &position), STATUS_OK);
  EXPECT_EQ(position, 192u);
  EXPECT_FLOAT_EQ(inverse[5], 2.0f);
  raw.raw.values.resize(191);
  position = 0;
  EXPECT_EQ(ComputeDequantizationTable(raw, table.data(), inverse.data(), 0, &position),
            STATUS_ERROR);
}

TEST_F(DequantTablesTest, DcStepsResetInEveryNewTableSet) {
  Fields f(&mm_);
  f.Bits(1, 0);
  f.F16(1.0f);
  f.F16(2.0f);
  f.F16(4.0f);
  f.Bits(1, 1);  // the next frame: all default
  f.Bits(8, 0);
  BitReader reader(f.writer.data(), f.writer.WrittenBytes());
  DequantizationTables first;
  ASSERT_EQ(DecodeDcQuantization(&first, &reader), STATUS_OK);
  EXPECT_FLOAT_EQ(first.DcStep(1), 2.0f / 128);
  EXPECT_FLOAT_EQ(first.InverseDcStep(2), 32.0f);
  // A new frame constructs new tables; all default keeps the defaults, not
  // the previous frame's steps.
  DequantizationTables second;
  ASSERT_EQ(DecodeDcQuantization(&second, &reader), STATUS_OK);
  EXPECT_FLOAT_EQ(second.DcStep(0), 1.0f / 4096);
  EXPECT_FLOAT_EQ(second.DcStep(1), 1.0f / 512);
  EXPECT_FLOAT_EQ(second.DcStep(2), 1.0f / 256);
  ASSERT_EQ(reader.Close(), STATUS_OK);
  // The all-default bit past the end of the input fails.
  BitReader empty(nullptr, 0);
  EXPECT_EQ(DecodeDcQuantization(&second, &empty), STATUS_ERROR);
  empty.Close().IgnoreError();
}

}  // namespace
}  // namespace vog
