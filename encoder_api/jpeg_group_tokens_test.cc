// SPDX-License-Identifier: BSD-3-Clause
// A JPEG frame's group coefficients, zero counts and tokens made block by
// block from the file's coefficients: the filled coefficients against a
// transposition written out here, and the counts and tokens against those
// of the general varblock tokenizer over the filled coefficients, for every
// subsampling, grey files, chroma from luma and group rectangles that end
// inside a subsampled channel's block.
#include "encoder_api/jpeg_group_tokens.h"

#include <stdint.h>

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "decode/transform_type.h"
#include "encode_entropy/ac_tokenize.h"
#include "encoder_api/jpeg_frame_encoder.h"
#include "encoder_api/jpeg_input.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

using testing::Heap;

struct Sampling {
  const char* name;
  size_t components;
  // Luma's factors; chroma's are 1x1.
  uint32_t h, v;
};

constexpr Sampling kSamplings[] = {
    {"grey", 1, 1, 1}, {"444", 3, 1, 1}, {"420", 3, 2, 2}, {"422", 3, 2, 1}, {"440", 3, 1, 2},
};

// A JPEG model of xsize x ysize frame blocks whose coefficients are mostly
// zero, with some large ones and some blocks that are all zero.
struct TestJpeg {
  JpegData jpeg{Heap()};
  JpegFrameCoefficients source;
  ChromaSubsampling subsampling;
  ChromaFromLumaMap cmap;
  int64_t ratios[3][64];
};

void MakeTestJpeg(const Sampling& sampling, size_t xsize, size_t ysize, bool cfl, uint32_t seed,
                  TestJpeg* t) {
  std::mt19937 rng(seed);
  JpegData& jpeg = t->jpeg;
  jpeg.components.resize(sampling.components);
  for (size_t i = 0; i < sampling.components; ++i) {
    JpegComponent& component = jpeg.components[i];
    component.h_samp_factor = i == 0 ? sampling.h : 1;
    component.v_samp_factor = i == 0 ? sampling.v : 1;
    const uint32_t hs = i == 0 ? 0 : sampling.h - 1, vs = i == 0 ? 0 : sampling.v - 1;
    component.width_in_blocks = static_cast<uint32_t>((xsize + hs) >> hs);
    component.height_in_blocks = static_cast<uint32_t>((ysize + vs) >> vs);
    ASSERT_TRUE(component.AllocateCoefficients(Heap()).ok());
    int16_t* coeffs = component.coefficients();
    for (size_t b = 0; b < component.num_blocks(); ++b) {
      const uint32_t kind = rng() % 8;
      for (size_t n = 0; n < 64; ++n) {
        int32_t value = 0;
        if (kind == 0) {
          value = 0;
        } else if (kind == 1) {
          value = static_cast<int32_t>(rng() % 65536) - 32768;
        } else if (rng() % (n + 2) == 0) {
          value = static_cast<int32_t>(rng() % 41) - 20;
        }
        coeffs[64 * b + n] = static_cast<int16_t>(value);
      }
    }
  }
  ASSERT_TRUE(JpegChromaSubsampling(jpeg, &t->subsampling).ok());
  JpegFrameCoefficients& source = t->source;
  source.jpeg = &jpeg;
  source.grey = sampling.components == 1;
  if (!source.grey) {
    source.component_of[0] = 1;
    source.component_of[1] = 0;
    source.component_of[2] = 2;
  }
  source.SetSubsampling(t->subsampling);
  if (cfl) {
    auto cmap = CreateChromaFromLumaMap(Heap(), 8 * xsize, 8 * ysize, false);
    ASSERT_TRUE(cmap.ok());
    t->cmap = std::move(cmap).value();
    for (ImagePlane* tiles : {&t->cmap.ytox, &t->cmap.ytob}) {
      for (size_t y = 0; y < tiles->ysize(); ++y) {
        // Zero in some tiles: those blocks are read in the file's layout.
        for (size_t x = 0; x < tiles->xsize(); ++x) {
          tiles->Row<int8_t>(y)[x] = static_cast<int8_t>(rng() % 3 == 0 ? 0 : rng() % 256);
        }
      }
    }
    uint32_t qt[3][64];
    for (auto& table : qt) {
      for (uint32_t& value : table) value = 1 + rng() % 255;
    }
    JpegChromaFromLumaRatios(qt, t->ratios);
    source.cmap = &t->cmap;
    source.ratios = t->ratios;
  }
}

// Group rectangles: whole groups of 32x32 blocks, and odd ones that end
// inside a subsampled channel's block.
std::vector<Rect> TestRects(size_t xsize, size_t ysize) {
  return {Rect{0, 0, xsize, ysize}, Rect{0, 0, 1, 1}, Rect{2, 2, xsize - 3, ysize - 2},
          Rect{xsize - 1, ysize - 1, 1, 1}};
}

struct Planes {
  ImagePlane rows;
  TransformTypeImage types;
  ImagePlane quant_dc;
  ImagePlane raw_quant_field;
  ThreePlaneImage nonzeros;
  BlockContextMap map;
};

void MakePlanes(size_t xsize, size_t ysize, uint32_t seed, Planes* p) {
  std::mt19937 rng(seed);
  auto rows = CreatePlane(Heap(), 64 * xsize * ysize, 3, 4, 0);
  auto types = CreateTransformTypeImage(Heap(), xsize, ysize);
  auto quant_dc = CreateBytePlane(Heap(), xsize, ysize);
  auto quant = CreatePlane(Heap(), xsize, ysize, 4, 0);
  auto nonzeros = CreateThreePlaneImageOf(Heap(), xsize, ysize, 4);
  ASSERT_TRUE(rows.ok() && types.ok() && quant_dc.ok() && quant.ok() && nonzeros.ok());
  p->rows = std::move(rows).value();
  p->types = std::move(types).value();
  p->quant_dc = std::move(quant_dc).value();
  p->raw_quant_field = std::move(quant).value();
  p->nonzeros = std::move(nonzeros).value();
  // Three DC classes with a context map that tells them and the channels
  // apart.
  p->map.num_dc_classes = 3;
  p->map.context_map.assign(3 * kNumOrderBuckets * 3, 0);
  for (size_t i = 0; i < p->map.context_map.size(); ++i) {
    p->map.context_map[i] = static_cast<uint8_t>(i % 3 + 3 * (i / (3 * kNumOrderBuckets)));
  }
  p->map.num_contexts = 9;
  for (size_t y = 0; y < ysize; ++y) {
    for (size_t x = 0; x < xsize; ++x) {
      p->types.Row(y)[x] = static_cast<uint8_t>((DCT8 << 1) | 1);
      p->quant_dc.Row<uint8_t>(y)[x] = static_cast<uint8_t>(rng() % 3);
      p->raw_quant_field.Row<int32_t>(y)[x] = 1;
    }
  }
}

// The frame's orders for every bucket, natural ones except for the 8x8
// blocks, whose AC positions are shuffled per channel (the DC stays first).
std::vector<uint32_t> TestOrders(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> orders(kCoefficientOrderSize);
  std::vector<uint32_t> natural;
  for (uint8_t type = 0; type < kNumTransformTypes; ++type) {
    natural.resize(CoefficientCount(type));
    NaturalCoefficientOrder(type, natural.data());
    for (size_t c = 0; c < 3; ++c) {
      uint32_t* order = orders.data() + CoefficientOrderOffset(kOrderBucket[type], c);
      std::copy(natural.begin(), natural.end(), order);
    }
  }
  for (size_t c = 0; c < 3; ++c) {
    uint32_t* order = orders.data() + CoefficientOrderOffset(kOrderBucket[DCT8], c);
    std::shuffle(order + 1, order + 64, rng);
  }
  return orders;
}

TEST(JpegGroupTokensTest, FilledBlocksAreTheTransposedFileBlocks) {
  for (bool cfl : {false, true}) {
    TestJpeg t;
    MakeTestJpeg(kSamplings[2], 5, 4, cfl, 7, &t);
    Planes p;
    MakePlanes(5, 4, 7, &p);
    int32_t* rows[3] = {p.rows.Row<int32_t>(0), p.rows.Row<int32_t>(1), p.rows.Row<int32_t>(2)};
    ASSERT_TRUE(FillJpegGroupCoefficients(t.source, Rect{0, 0, 5, 4}, rows).ok());
    // Luma block (3, 1), frame channel Y: the file's (row, column) at
    // position 8 × column + row, the DC 0.
    const int16_t* luma = t.jpeg.components[0].coefficients() + 64 * (1 * 5 + 3);
    const int32_t* frame = rows[1] + 64 * (1 * 5 + 3);
    for (size_t row = 0; row < 8; ++row) {
      for (size_t column = 0; column < 8; ++column) {
        EXPECT_EQ(frame[8 * column + row], row + column == 0 ? 0 : luma[8 * row + column]);
      }
    }
    // 4:2:0: the frame's Cb (channel X) block (2, 2) is the file's (1, 1);
    // its blocks (3, 2) and (2, 3) are off the channel's grid.
    const int16_t* cb = t.jpeg.components[1].coefficients() + 64 * (1 * 3 + 1);
    for (size_t n = 1; n < 64; ++n) {
      EXPECT_EQ(rows[0][64 * (2 * 5 + 2) + 8 * (n % 8) + n / 8], cb[n]);
      EXPECT_EQ(rows[0][64 * (2 * 5 + 3) + n], 0);
      EXPECT_EQ(rows[0][64 * (3 * 5 + 2) + n], 0);
    }
  }
  // 4:4:4 with chroma from luma: the residual of JpegChromaResidual.
  TestJpeg t;
  MakeTestJpeg(kSamplings[1], 3, 2, true, 9, &t);
  t.cmap.ytox.Row<int8_t>(0)[0] = 37;
  Planes p;
  MakePlanes(3, 2, 9, &p);
  int32_t* rows[3] = {p.rows.Row<int32_t>(0), p.rows.Row<int32_t>(1), p.rows.Row<int32_t>(2)};
  ASSERT_TRUE(FillJpegGroupCoefficients(t.source, Rect{0, 0, 3, 2}, rows).ok());
  const int16_t* cb = t.jpeg.components[1].coefficients() + 64 * 4;
  const int16_t* luma = t.jpeg.components[0].coefficients() + 64 * 4;
  for (size_t n = 1; n < 64; ++n) {
    const size_t position = 8 * (n % 8) + n / 8;
    EXPECT_EQ(rows[0][64 * 4 + position],
              JpegChromaResidual(cb[n], luma[n], 37, t.ratios[0][position]));
  }
  EXPECT_EQ(rows[0][64 * 4], 0);
}

TEST(JpegGroupTokensTest, TokensAndZeroCountsMatchTheGeneralTokenizer) {
  constexpr size_t kXsize = 9, kYsize = 7;
  uint32_t seed = 1;
  for (const Sampling& sampling : kSamplings) {
    for (bool cfl : {false, true}) {
      if (cfl && (sampling.components == 1 || sampling.h != 1 || sampling.v != 1)) continue;
      SCOPED_TRACE(::testing::Message() << sampling.name << (cfl ? " cfl" : ""));
      TestJpeg t;
      MakeTestJpeg(sampling, kXsize, kYsize, cfl, ++seed, &t);
      Planes p;
      MakePlanes(kXsize, kYsize, seed, &p);
      const std::vector<uint32_t> orders = TestOrders(seed);
      JpegBlockOrders block_orders;
      ASSERT_TRUE(MakeJpegBlockOrders(orders.data(), &block_orders));
      for (const Rect& rect : TestRects(kXsize, kYsize)) {
        SCOPED_TRACE(::testing::Message() << "rect " << rect.x0 << "," << rect.y0 << " "
                                          << rect.xsize << "x" << rect.ysize);
        int32_t* rows[3] = {p.rows.Row<int32_t>(0), p.rows.Row<int32_t>(1),
                            p.rows.Row<int32_t>(2)};
        ASSERT_TRUE(FillJpegGroupCoefficients(t.source, rect, rows).ok());
        const int32_t* const filled[3] = {rows[0], rows[1], rows[2]};
        TokenStream expected(Heap()), tokens(Heap());
        ASSERT_TRUE(MakeCoefficientTokens(orders.data(), rect, filled, p.types, t.subsampling,
                                          &p.nonzeros, &expected, p.quant_dc, p.raw_quant_field,
                                          p.map)
                        .ok());
        ASSERT_TRUE(MakeJpegGroupTokens(t.source, block_orders, rect, p.quant_dc,
                                        p.raw_quant_field, p.map, &p.nonzeros, &tokens)
                        .ok());
        ASSERT_GT(expected.size(), 3 * rect.xsize * rect.ysize / 2);
        EXPECT_TRUE(tokens == expected);

        // Zero counts of every other block.
        std::vector<uint8_t> counted(rect.xsize * rect.ysize);
        for (size_t k = 0; k < counted.size(); ++k) counted[k] = (k + seed) % 2;
        int32_t zeros[3][64] = {}, expected_zeros[3][64] = {};
        bool any = false;
        ASSERT_TRUE(AddJpegGroupZeroCounts(t.source, rect, counted.data(), zeros, &any).ok());
        bool expected_any = false;
        for (size_t k = 0; k < counted.size(); ++k) {
          if (counted[k] == 0) continue;
          expected_any = true;
          for (size_t c = 0; c < 3; ++c) {
            for (size_t i = 0; i < 64; ++i) expected_zeros[c][i] += filled[c][64 * k + i] == 0;
          }
        }
        EXPECT_EQ(any, expected_any);
        for (size_t c = 0; c < 3; ++c) {
          for (size_t i = 0; i < 64; ++i) {
            EXPECT_EQ(zeros[c][i], expected_zeros[c][i]) << "channel " << c << " position " << i;
          }
        }
      }
    }
  }
}

TEST(JpegGroupTokensTest, WhatCannotBeReadFails) {
  // An order that does not start at the DC is left to the general path.
  std::vector<uint32_t> orders = TestOrders(3);
  uint32_t* order = orders.data() + CoefficientOrderOffset(kOrderBucket[DCT8], 2);
  std::swap(order[0], order[5]);
  JpegBlockOrders block_orders;
  EXPECT_FALSE(MakeJpegBlockOrders(orders.data(), &block_orders));

  // A component smaller than the frame's blocks.
  TestJpeg t;
  MakeTestJpeg(kSamplings[2], 4, 4, false, 5, &t);
  t.jpeg.components[2].height_in_blocks = 1;
  Planes p;
  MakePlanes(4, 4, 5, &p);
  int32_t* rows[3] = {p.rows.Row<int32_t>(0), p.rows.Row<int32_t>(1), p.rows.Row<int32_t>(2)};
  EXPECT_FALSE(FillJpegGroupCoefficients(t.source, Rect{0, 0, 4, 4}, rows).ok());
  ASSERT_TRUE(MakeJpegBlockOrders(TestOrders(3).data(), &block_orders));
  TokenStream tokens(Heap());
  EXPECT_FALSE(MakeJpegGroupTokens(t.source, block_orders, Rect{0, 0, 4, 4}, p.quant_dc,
                                   p.raw_quant_field, p.map, &p.nonzeros, &tokens)
                   .ok());
  EXPECT_TRUE(MakeJpegGroupTokens(t.source, block_orders, Rect{0, 0, 4, 2}, p.quant_dc,
                                  p.raw_quant_field, p.map, &p.nonzeros, &tokens)
                  .ok());

  // A residual beyond 32 bits: the largest ratio and factor against the
  // largest luma.
  TestJpeg big;
  MakeTestJpeg(kSamplings[1], 1, 1, true, 6, &big);
  big.jpeg.components[0].coefficients()[1] = -32768;
  big.cmap.ytox.Row<int8_t>(0)[0] = -128;
  big.ratios[0][8] = int64_t{65535} * 2048;
  int32_t residual[64];
  FrameBlock block;
  EXPECT_FALSE(GetFrameBlock(big.source, 0, 0, 0, residual, &block).ok());
}

}  // namespace
}  // namespace vog
