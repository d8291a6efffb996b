// SPDX-License-Identifier: BSD-3-Clause
// Inverse transforms of the transform types and the lowest frequencies from
// the DC; the two-dimensional DCTs go through the dispatched kernels.
#include "decode/varblock_transform.h"

#include <math.h>
#include <string.h>

#include "decode/transform_type.h"

namespace vog {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Factors that turn coefficient x of an n-point DCT over block averages into coefficient x of the
// 8n-point DCT over pixels. Each is the n-point cosine at its first sample, divided by the mean of
// the 8n-point cosine over the first 8 pixels. For n = 2 and x = 1 that is 0.7071 / 0.6376, about
// 1.109.
struct ScaleTable {
  // n = 1, 2, 4, 8, 16, 32 at offsets 0, 1, 3, 7, 15, 31.
  float values[63];
  ScaleTable() {
    for (size_t n = 1; n <= 32; n *= 2) {
      // The shorter tables before this one hold 1 + 2 + ... + n/2 = n - 1 values.
      float* s = values + (n - 1);
      for (size_t x = 0; x < n; ++x) {
        double sum = 0;
        for (size_t t = 0; t < 8; ++t) sum += cos((2.0 * t + 1.0) * x * kPi / (16.0 * n));
        s[x] = x == 0 ? 1.0f : static_cast<float>(cos(x * kPi / (2.0 * n)) / (sum / 8.0));
      }
    }
  }
};

// d0..d3: the 2x2 inverse of the four lowest coefficients c0, c1, c8, c9.
void TwoByTwoCorners(const float* c, float d[4]) {
  // Callers read the result as d[2 * y + x], so c[1] separates top from bottom and c[8] left from
  // right. Inputs 10, 2, 1, 0 give 13, 11, 9, 7.
  d[0] = c[0] + c[1] + c[8] + c[9];
  d[1] = c[0] + c[1] - c[8] - c[9];
  d[2] = c[0] - c[1] + c[8] - c[9];
  d[3] = c[0] - c[1] - c[8] + c[9];
}

// Each 4x4 quadrant is stored as residuals against its pixel (1, 1). The quadrants are
// interleaved: quadrant (y, x) owns every second row from y and every second column from x.
void IdentityToPixels(const float* c, StridedBlock p) {
  float d[4];
  TwoByTwoCorners(c, d);
  for (size_t y = 0; y < 2; ++y) {
    for (size_t x = 0; x < 2; ++x) {
      float sum = 0;
      for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 4; ++j) {
          // This position holds one of the four values already combined into d, not a residual.
          if (i == 0 && j == 0) continue;
          sum += c[(y + 2 * i) * 8 + x + 2 * j];
        }
      }
      // d is the quadrant's mean. The 16 pixels are centre plus residuals that add up to sum, so
      // the centre is the mean less sum / 16.
      const float centre = fmaf(-1.0f / 16, sum, d[2 * y + x]);
      // Pixel (0, 0) gets a wrong value from this loop, taken from a corner coefficient; the last
      // statement must follow to replace it.
      for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 4; ++j) {
          if (i == 1 && j == 1) continue;
          p.rows[(4 * y + i) * p.stride + 4 * x + j] = c[(y + 2 * i) * 8 + x + 2 * j] + centre;
        }
      }
      p.rows[(4 * y + 1) * p.stride + 4 * x + 1] = centre;
      // Pixel (0, 0)'s residual lives where pixel (1, 1)'s would.
      p.rows[(4 * y) * p.stride + 4 * x] = c[(y + 2) * 8 + x + 2] + centre;
    }
  }
}

void Dct2x2ToPixels(const float* coefficients, StridedBlock p) {
  float c[64], t[64];
  memcpy(c, coefficients, sizeof(c));
  // Each stage doubles the resolved corner: 2x2, then 4x4, then 8x8. The top-left h x h values are
  // the averages so far, and the three h x h squares beside them hold the differences.
  for (size_t s = 2; s <= 8; s *= 2) {
    const size_t h = s / 2;
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < h; ++x) {
        const float a = c[8 * y + x], b = c[8 * y + x + h];
        const float e = c[8 * (y + h) + x], f = c[8 * (y + h) + x + h];
        // The results go to t because writing them into c would destroy inputs that later steps of
        // this stage still read.
        t[8 * (2 * y) + 2 * x] = a + b + e + f;
        t[8 * (2 * y) + 2 * x + 1] = a + b - e - f;
        t[8 * (2 * y + 1) + 2 * x] = a - b + e - f;
        t[8 * (2 * y + 1) + 2 * x + 1] = a - b - e + f;
      }
    }
    // Only the s x s corner is replaced; the coefficients outside it are the differences for the
    // next stages.
    for (size_t y = 0; y < s; ++y) {
      for (size_t x = 0; x < s; ++x) c[8 * y + x] = t[8 * y + x];
    }
  }
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 8; ++x) p.rows[y * p.stride + x] = c[8 * y + x];
  }
}

StridedBlock At(StridedBlock p, size_t row, size_t column) {
  return {p.stride, p.rows + row * p.stride + column};
}

void Dct4x4ToPixels(const float* c, StridedBlock p, float* scratch) {
  float d[4];
  TwoByTwoCorners(c, d);
  float block[16];
  for (size_t y = 0; y < 2; ++y) {
    for (size_t x = 0; x < 2; ++x) {
      for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 4; ++j) block[4 * i + j] = c[(y + 2 * i) * 8 + x + 2 * j];
      }
      // The gathered value is one of the four mixed corner coefficients, so the quadrant's own DC
      // takes its place.
      block[0] = d[2 * y + x];
      InverseDct2D(4, 4, block, At(p, 4 * y, 4 * x), scratch);
    }
  }
}

// Two halves of 4 rows of 8 coefficients, from interleaved layout rows.
void Dct4x8HalvesToPixels(const float* c, StridedBlock p, bool side_by_side, float* scratch) {
  // c[0] and c[8] hold the halves' mean and half difference: 5 and 2 give DCs 7 and 3.
  const float e[2] = {c[0] + c[8], c[0] - c[8]};
  float block[32];
  for (size_t h = 0; h < 2; ++h) {
    for (size_t i = 0; i < 4; ++i) {
      // Half h owns layout rows h, h + 2, h + 4 and h + 6.
      for (size_t j = 0; j < 8; ++j) block[8 * i + j] = c[(h + 2 * i) * 8 + j];
    }
    block[0] = e[h];
    if (side_by_side) {
      // An 8x4 block also has its coefficients as 4 rows of 8, so both directions share the
      // gathering above.
      InverseDct2D(8, 4, block, At(p, 0, 4 * h), scratch);
    } else {
      InverseDct2D(4, 8, block, At(p, 4 * h, 0), scratch);
    }
  }
}

// Splits the block into a 4x4 corner with its own transform, a 4x4 DCT beside it and a 4x8 DCT in
// the other half. Even rows hold the corner in even columns and the 4x4 DCT in odd ones; odd rows
// hold the 4x8 DCT.
void AfvToPixels(uint8_t type, const float* c, StridedBlock p, float* scratch) {
  const size_t k = type - AFV0;
  // Bit 0 of k puts the corner on the right and bit 1 at the bottom, so AFV3 has it at the bottom
  // right.
  const size_t ax = k % 2, ay = k / 2;
  // The three DCs share c[0], c[1] and c[8]. Values 6, 1 and 2 give d0 = 36, d1 = 7 and d2 = 4;
  // only the corner's input carries the factor 4.
  const float d0 = (c[0] + c[8] + c[1]) * 4.0f;
  const float d1 = c[0] + c[8] - c[1];
  const float d2 = c[0] - c[8];
  float a[16];
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 4; ++j) a[4 * i + j] = c[16 * i + 2 * j];
  }
  a[0] = d0;
  float v[16];
  AfvCornerToPixels(a, v);
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 4; ++j) {
      // The corner's samples are mirrored towards the block's corner: for AFV3, pixel (4, 4) takes
      // v[15] and pixel (7, 7) takes v[0].
      p.rows[(4 * ay + i) * p.stride + 4 * ax + j] = v[4 * (ay ? 3 - i : i) + (ax ? 3 - j : j)];
    }
  }
  float block4[16];
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 4; ++j) block4[4 * i + j] = c[16 * i + 2 * j + 1];
  }
  block4[0] = d1;
  InverseDct2D(4, 4, block4, At(p, 4 * ay, ax ? 0 : 4), scratch);
  float block8[32];
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 8; ++j) block8[8 * i + j] = c[(1 + 2 * i) * 8 + j];
  }
  block8[0] = d2;
  InverseDct2D(4, 8, block8, At(p, ay ? 0 : 4, 0), scratch);
}

}  // namespace

// n must be a power of two from 1 to 32; another value would point into the middle of a table. The
// tables are built on the first call.
const float* LowestFrequencyScales(size_t n) {
  static const ScaleTable table;
  return table.values + (n - 1);
}

void TransformToPixels(uint8_t type, float* coefficients, StridedBlock pixels, float* scratch) {
  switch (type) {
    case IDENTITY: return IdentityToPixels(coefficients, pixels);
    case DCT2X2: return Dct2x2ToPixels(coefficients, pixels);
    case DCT4X4: return Dct4x4ToPixels(coefficients, pixels, scratch);
    case DCT4X8: return Dct4x8HalvesToPixels(coefficients, pixels, false, scratch);
    case DCT8X4: return Dct4x8HalvesToPixels(coefficients, pixels, true, scratch);
    case AFV0:
    case AFV1:
    case AFV2:
    case AFV3: return AfvToPixels(type, coefficients, pixels, scratch);
    default:
      // The geometry tables end at this count, so an unknown type returns with the pixels
      // untouched.
      if (type >= kNumTransformTypes) return;
      InverseDct2D(8 * size_t{kCoveredBlocksY[type]}, 8 * size_t{kCoveredBlocksX[type]},
                   coefficients, pixels, scratch);
  }
}

// Fills only the lowest-frequency corner of the coefficients, one value per covered block, and
// leaves the rest as it was. dc holds one value per block, in the varblock's pixel orientation.
void LowestFrequenciesFromDc(uint8_t type, const float* dc, size_t dc_stride,
                             float* coefficients, float* scratch) {
  if (type >= kNumTransformTypes) return;
  const size_t cw = kCoveredBlocksX[type], ch = kCoveredBlocksY[type];
  if (cw == 1 && ch == 1) {
    coefficients[0] = dc[0];
    return;
  }
  const size_t rows = LayoutBlocksY(type), columns = LayoutBlocksX(type);
  float* transformed = scratch;  // rows x columns
  // The result takes the first cw * ch floats of scratch, so the kernel's own workspace has to
  // start after them.
  ForwardDct2D(ch, cw, {dc_stride, const_cast<float*>(dc)}, transformed, scratch + cw * ch);
  const float* row_scales = LowestFrequencyScales(rows);
  const float* column_scales = LowestFrequencyScales(columns);
  for (size_t i = 0; i < rows; ++i) {
    for (size_t j = 0; j < columns; ++j) {
      // Coefficient rows are 8 * columns wide, while transformed is packed. DCT16X8 has one row
      // and two columns, so it writes positions 0 and 1, the second scaled by about 1.109.
      coefficients[i * 8 * columns + j] = transformed[i * columns + j] * row_scales[i] * column_scales[j];
    }
  }
}

}  // namespace vog
