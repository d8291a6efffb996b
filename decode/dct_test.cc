// SPDX-License-Identifier: BSD-3-Clause
// DCT kernels against a direct O(n^2) transform, against their scalar
// versions on every compiled target, and forward against inverse.
#include "decode/dct.h"

#include <gtest/gtest.h>
#include <hwy/highway.h>
#include <hwy/targets.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace vog {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Basis value of frequency k at sample n of an N-point transform with the
// codec's scaling: 1 for k = 0, sqrt(2) cos(pi (2n + 1) k / 2N) otherwise.
double Basis(size_t k, size_t n, size_t length) {
  // Tabulated per length: the direct transforms of 256-point sides would
  // otherwise spend most of the test in cos.
  static std::vector<double> tables[257];
  std::vector<double>& table = tables[length];
  if (table.empty()) {
    table.resize(length * length);
    for (size_t kk = 0; kk < length; ++kk) {
      for (size_t nn = 0; nn < length; ++nn) {
        table[kk * length + nn] =
            kk == 0 ? 1.0 : sqrt(2.0) * cos(kPi * (2.0 * nn + 1.0) * kk / (2.0 * length));
      }
    }
  }
  return table[k * length + n];
}

// Index of (vertical v, horizontal u) in the coefficient layout.
size_t LayoutIndex(size_t rows, size_t columns, size_t v, size_t u) {
  return rows < columns ? v * columns + u : u * rows + v;
}

// Direct transforms in double precision, one dimension after the other:
// every coefficient is a plain sum over its basis functions.
std::vector<float> DirectForward(const std::vector<float>& pixels, size_t rows, size_t columns) {
  std::vector<double> by_rows(rows * columns);  // (y, u)
  for (size_t y = 0; y < rows; ++y) {
    for (size_t u = 0; u < columns; ++u) {
      double sum = 0;
      for (size_t x = 0; x < columns; ++x) sum += pixels[y * columns + x] * Basis(u, x, columns);
      by_rows[y * columns + u] = sum / columns;
    }
  }
  std::vector<float> out(rows * columns);
  for (size_t v = 0; v < rows; ++v) {
    for (size_t u = 0; u < columns; ++u) {
      double sum = 0;
      for (size_t y = 0; y < rows; ++y) sum += by_rows[y * columns + u] * Basis(v, y, rows);
      out[LayoutIndex(rows, columns, v, u)] = static_cast<float>(sum / rows);
    }
  }
  return out;
}

std::vector<float> DirectInverse(const std::vector<float>& coefficients, size_t rows,
                                 size_t columns) {
  std::vector<double> by_rows(rows * columns);  // (v, x)
  for (size_t v = 0; v < rows; ++v) {
    for (size_t x = 0; x < columns; ++x) {
      double sum = 0;
      for (size_t u = 0; u < columns; ++u) {
        sum += coefficients[LayoutIndex(rows, columns, v, u)] * Basis(u, x, columns);
      }
      by_rows[v * columns + x] = sum;
    }
  }
  std::vector<float> out(rows * columns);
  for (size_t y = 0; y < rows; ++y) {
    for (size_t x = 0; x < columns; ++x) {
      double sum = 0;
      for (size_t v = 0; v < rows; ++v) sum += by_rows[v * columns + x] * Basis(v, y, rows);
      out[y * columns + x] = static_cast<float>(sum);
    }
  }
  return out;
}

std::vector<float> RandomValues(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> values(count);
  for (float& v : values) v = dist(rng);
  return values;
}

// Every shape that varblocks and their DC grids use.
std::vector<std::pair<size_t, size_t>> Shapes() {
  std::vector<std::pair<size_t, size_t>> shapes;
  for (size_t h : {1, 2, 4, 8, 16, 32, 64, 128, 256}) {
    for (size_t w : {1, 2, 4, 8, 16, 32, 64, 128, 256}) {
      const size_t ratio = h > w ? h / w : w / h;
      if (ratio <= 4 || (h <= 32 && w <= 32)) shapes.push_back({h, w});
    }
  }
  return shapes;
}

struct TransformCall {
  void (*forward)(size_t, size_t, StridedBlock, float*, float*);
  void (*inverse)(size_t, size_t, float*, StridedBlock, float*);
};

TEST(DctTest, TwoDimensionalMatchesDirectTransform) {
  for (const TransformCall call : {TransformCall{ForwardDct2D, InverseDct2D},
                                   TransformCall{ForwardDct2DScalar, InverseDct2DScalar}}) {
    for (auto [rows, columns] : Shapes()) {
      // The scalar versions meet the large shapes in EveryTargetMatchesScalar.
      if (call.forward == ForwardDct2DScalar && rows * columns > 64 * 64) continue;
      SCOPED_TRACE(::testing::Message() << rows << "x" << columns);
      const std::vector<float> pixels = RandomValues(rows * columns, rows * 31 + columns);
      std::vector<float> scratch(DctScratchFloats(rows, columns));
      std::vector<float> coefficients(rows * columns);
      call.forward(rows, columns, {columns, const_cast<float*>(pixels.data())},
                   coefficients.data(), scratch.data());
      const std::vector<float> expected = DirectForward(pixels, rows, columns);
      for (size_t i = 0; i < coefficients.size(); ++i) {
        ASSERT_NEAR(coefficients[i], expected[i], 1e-5) << i;
      }
      // The inverse of the coefficients of other random samples (the
      // coefficients that real blocks have), against the direct inverse.
      const std::vector<float> other = RandomValues(rows * columns, rows + columns * 7);
      std::vector<float> other_coefficients = DirectForward(other, rows, columns);
      const std::vector<float> expected_pixels = DirectInverse(other_coefficients, rows, columns);
      std::vector<float> out(rows * columns, 88.0f);
      call.inverse(rows, columns, other_coefficients.data(), {columns, out.data()},
                   scratch.data());
      // Each level of the recursion adds a rounding step; the 128- and
      // 256-point passes (seven and eight levels) reach 2e-5.
      const double tolerance = std::max(rows, columns) <= 64 ? 1e-5 : 3e-5;
      for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_NEAR(out[i], expected_pixels[i], tolerance) << i;
        ASSERT_NEAR(expected_pixels[i], other[i], 1e-6) << i;
      }
    }
  }
}

TEST(DctTest, ForwardThenInverseGivesTheInputBack) {
  for (auto [rows, columns] : Shapes()) {
    SCOPED_TRACE(::testing::Message() << rows << "x" << columns);
    // Rows padded past the block so that stray writes show.
    const size_t stride = columns + 3;
    std::vector<float> pixels = RandomValues(rows * stride, rows * 5 + columns);
    std::vector<float> scratch(DctScratchFloats(rows, columns));
    std::vector<float> coefficients(rows * columns);
    ForwardDct2D(rows, columns, {stride, pixels.data()}, coefficients.data(), scratch.data());
    std::vector<float> out(rows * stride, 88.0f);
    InverseDct2D(rows, columns, coefficients.data(), {stride, out.data()}, scratch.data());
    for (size_t y = 0; y < rows; ++y) {
      for (size_t x = 0; x < stride; ++x) {
        const float expected = x < columns ? pixels[y * stride + x] : 88.0f;
        ASSERT_NEAR(out[y * stride + x], expected, 2e-5) << y << "," << x;
      }
    }
  }
}

TEST(DctTest, ConstantBlocksHaveOnlyTheFirstCoefficient) {
  for (auto [rows, columns] : Shapes()) {
    SCOPED_TRACE(::testing::Message() << rows << "x" << columns);
    std::vector<float> pixels(rows * columns, 3.5f);
    std::vector<float> scratch(DctScratchFloats(rows, columns));
    std::vector<float> coefficients(rows * columns);
    ForwardDct2D(rows, columns, {columns, pixels.data()}, coefficients.data(), scratch.data());
    EXPECT_NEAR(coefficients[0], 3.5f, 1e-5);
    for (size_t i = 1; i < coefficients.size(); ++i) ASSERT_NEAR(coefficients[i], 0.0f, 1e-5);
    std::fill(coefficients.begin(), coefficients.end(), 0.0f);
    coefficients[0] = -2.0f;
    InverseDct2D(rows, columns, coefficients.data(), {columns, pixels.data()}, scratch.data());
    for (float v : pixels) ASSERT_NEAR(v, -2.0f, 1e-6);
  }
}

TEST(DctTest, ColumnPassHandValues) {
  std::vector<float> scratch(DctColumnScratchFloats(8));
  // (1, 0, 0, 0): the mean 1/4, then sqrt(2)/4 cos(k pi / 8).
  float column4[4] = {1, 0, 0, 0};
  ForwardDctColumns(4, {1, column4}, {1, column4}, 1, scratch.data());
  const float expected4[4] = {0.25f, 0.3266407f, 0.25f, 0.1352990f};
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(column4[i], expected4[i], 1e-6) << i;
  float column8[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  ForwardDctColumns(8, {1, column8}, {1, column8}, 1, scratch.data());
  EXPECT_NEAR(column8[0], 1.0f, 1e-7);
  for (size_t i = 1; i < 8; ++i) EXPECT_NEAR(column8[i], 0.0f, 1e-7);
}

TEST(DctTest, MultiplierTableHandValues) {
  EXPECT_FLOAT_EQ(DctMultipliers(4)[0], 0.5411961f);
  EXPECT_FLOAT_EQ(DctMultipliers(4)[1], 1.306563f);
  EXPECT_FLOAT_EQ(DctMultipliers(8)[3], 2.5629156f);
  EXPECT_FLOAT_EQ(DctMultipliers(16)[0], 0.50241929f);
  EXPECT_FLOAT_EQ(DctMultipliers(16)[7], 5.1011486f);
  EXPECT_FLOAT_EQ(DctMultipliers(256)[0], 0.50000942f);
  EXPECT_FLOAT_EQ(DctMultipliers(256)[127], 81.487835f);
}

TEST(DctTest, LayoutOfWideAndTallBlocks) {
  std::vector<float> scratch(DctScratchFloats(8, 8));
  // 8x8 samples varying only from left to right: only horizontal
  // frequencies, which in a square block's layout are the rows (column 0).
  std::vector<float> pixels(64);
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 8; ++x) pixels[y * 8 + x] = static_cast<float>(x * x);
  }
  std::vector<float> coefficients(64);
  ForwardDct2D(8, 8, {8, pixels.data()}, coefficients.data(), scratch.data());
  for (size_t r = 0; r < 8; ++r) {
    EXPECT_GT(fabsf(coefficients[r * 8]), 1e-3f) << r;
    for (size_t c = 1; c < 8; ++c) EXPECT_NEAR(coefficients[r * 8 + c], 0.0f, 1e-5);
  }
  // A 4x8 block varying only vertically puts its frequencies in column 0
  // (rows are vertical frequencies); an 8x4 block varying only vertically
  // puts them in row 0 (columns are vertical frequencies).
  std::vector<float> block(32);
  for (size_t i = 0; i < 32; ++i) block[i] = static_cast<float>((i / 8) * 3);
  ForwardDct2D(4, 8, {8, block.data()}, coefficients.data(), scratch.data());
  for (size_t r = 0; r < 4; ++r) {
    for (size_t c = 1; c < 8; ++c) EXPECT_NEAR(coefficients[r * 8 + c], 0.0f, 1e-5);
  }
  EXPECT_GT(fabsf(coefficients[8]), 1e-3f);
  for (size_t i = 0; i < 32; ++i) block[i] = static_cast<float>((i / 4) * 3);
  ForwardDct2D(8, 4, {4, block.data()}, coefficients.data(), scratch.data());
  for (size_t r = 1; r < 4; ++r) {
    for (size_t c = 0; c < 8; ++c) EXPECT_NEAR(coefficients[r * 8 + c], 0.0f, 1e-5);
  }
  EXPECT_GT(fabsf(coefficients[1]), 1e-3f);
}

TEST(DctTest, ColumnPassInPlaceEqualsSeparate) {
  for (size_t n : {2, 4, 8, 32, 256}) {
    for (size_t columns : {1, 3, 4, 9}) {
      SCOPED_TRACE(::testing::Message() << n << " " << columns);
      std::vector<float> scratch(DctColumnScratchFloats(n));
      const std::vector<float> input = RandomValues(n * columns, n + columns);
      for (bool inverse : {false, true}) {
        auto pass = inverse ? InverseDctColumns : ForwardDctColumns;
        std::vector<float> separate(n * columns), in_place = input;
        pass(n, {columns, const_cast<float*>(input.data())}, {columns, separate.data()},
             columns, scratch.data());
        pass(n, {columns, in_place.data()}, {columns, in_place.data()}, columns, scratch.data());
        EXPECT_EQ(separate, in_place);
      }
    }
  }
}

// The float kernels differ from the scalar versions where a target has no
// fused multiply-add and in the order of the two passes (the scalar inverse
// transforms rows first): a few ulps per recursion level, up to 2e-5 for
// the eight levels of a 256-point pass.
TEST(DctTest, EveryTargetMatchesScalar) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (auto [rows, columns] : Shapes()) {
      SCOPED_TRACE(::testing::Message() << rows << "x" << columns);
      const std::vector<float> pixels = RandomValues(rows * columns, rows * 3 + columns);
      std::vector<float> scratch(DctScratchFloats(rows, columns));
      std::vector<float> simd(rows * columns), scalar(rows * columns);
      ForwardDct2D(rows, columns, {columns, const_cast<float*>(pixels.data())}, simd.data(),
                   scratch.data());
      ForwardDct2DScalar(rows, columns, {columns, const_cast<float*>(pixels.data())},
                         scalar.data(), scratch.data());
      for (size_t i = 0; i < simd.size(); ++i) ASSERT_NEAR(simd[i], scalar[i], 1e-6) << i;
      std::vector<float> a = scalar, b = scalar;
      std::vector<float> out_simd(rows * columns), out_scalar(rows * columns);
      InverseDct2D(rows, columns, a.data(), {columns, out_simd.data()}, scratch.data());
      InverseDct2DScalar(rows, columns, b.data(), {columns, out_scalar.data()}, scratch.data());
      for (size_t i = 0; i < out_simd.size(); ++i) {
        ASSERT_NEAR(out_simd[i], out_scalar[i], 3e-5) << i;
      }
      std::vector<float> t_simd(rows * columns, 0.f), t_scalar(rows * columns, 1.f);
      TransposeBlock({columns, const_cast<float*>(pixels.data())}, {rows, t_simd.data()}, rows,
                     columns);
      TransposeBlockScalar({columns, const_cast<float*>(pixels.data())}, {rows, t_scalar.data()},
                           rows, columns);
      ASSERT_EQ(t_simd, t_scalar);
    }
    // The integer transpose moves the full 32 bits (values beyond a float's
    // exact range too): position 8 r + c holds r << 24 | c << 16 | a high
    // bit pattern, and lands at 8 c + r.
    int32_t block[64], transposed[64];
    for (int32_t r = 0; r < 8; ++r) {
      for (int32_t c = 0; c < 8; ++c) {
        block[8 * r + c] = static_cast<int32_t>(0x80000001u | (r << 24) | (c << 16));
      }
    }
    TransposeInt32Block8(block, transposed);
    for (size_t r = 0; r < 8; ++r) {
      for (size_t c = 0; c < 8; ++c) ASSERT_EQ(transposed[8 * c + r], block[8 * r + c]);
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
}  // namespace vog
