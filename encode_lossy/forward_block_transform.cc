// SPDX-License-Identifier: BSD-3-Clause
// Forward block transforms over the decoder's DCT kernels.
#include "encode_lossy/forward_block_transform.h"

#include <string.h>

#include "decode/dct.h"
#include "decode/transform_type.h"

namespace vog {

namespace {

// One round of the 2x2 step on the s x s corner of an 8x8 block.
void TwoByTwoStep(size_t s, float* x) {
  // Starting from a full copy keeps the coefficients outside the s x s corner when the whole block
  // is copied back at the end; earlier, larger rounds have left their results there.
  float out[64];
  memcpy(out, x, sizeof(out));
  const size_t h = s / 2;
  for (size_t r = 0; r < h; ++r) {
    for (size_t c = 0; c < h; ++c) {
      // Each 2x2 cell becomes one mean and three differences, one in each h x h quadrant. Top
      // minus bottom goes to the right quadrant and left minus right to the lower one. The cell 4,
      // 2 over 0, 2 gives mean 2, right 1, lower 0 and diagonal 1.
      const float a = x[8 * (2 * r) + 2 * c], b = x[8 * (2 * r) + 2 * c + 1];
      const float e = x[8 * (2 * r + 1) + 2 * c], f = x[8 * (2 * r + 1) + 2 * c + 1];
      out[8 * r + c] = (a + b + e + f) * 0.25f;
      out[8 * r + c + h] = (a + b - e - f) * 0.25f;
      out[8 * (r + h) + c] = (a - b + e - f) * 0.25f;
      out[8 * (r + h) + c + h] = (a - b - e + f) * 0.25f;
    }
  }
  memcpy(x, out, sizeof(out));
}

// StridedBlock holds a mutable pointer, so the const of the pixels has to be cast away to use it
// as a DCT input.
StridedBlock At(const float* pixels, size_t stride, size_t row, size_t column) {
  return {stride, const_cast<float*>(pixels) + row * stride + column};
}

void IdentityForward(const float* p, size_t stride, float* c) {
  for (size_t qr = 0; qr < 2; ++qr) {
    for (size_t qc = 0; qc < 2; ++qc) {
      const float* q = p + 4 * qr * stride + 4 * qc;
      float sum = 0;
      for (size_t j = 0; j < 4; ++j) {
        for (size_t k = 0; k < 4; ++k) sum += q[j * stride + k];
      }
      // Pixel (1, 1) of the quadrant is the reference for the other fifteen; its own residual is
      // zero and is not stored.
      const float centre = q[stride + 1];
      for (size_t j = 0; j < 4; ++j) {
        for (size_t k = 0; k < 4; ++k) {
          if (j == 1 && k == 1) continue;
          c[8 * (2 * j + qr) + 2 * k + qc] = q[j * stride + k] - centre;
        }
      }
      // The quadrant's mean needs the slot of residual (0, 0), so that residual moves to the slot
      // left free by pixel (1, 1). The move has to come before the mean overwrites it.
      c[8 * (qr + 2) + qc + 2] = c[8 * qr + qc];
      c[8 * qr + qc] = sum * 0.0625f;
    }
  }
  TwoByTwoStep(2, c);
}

void Dct4x4Forward(const float* p, size_t stride, float* c, float* scratch) {
  float block[16];
  for (size_t qr = 0; qr < 2; ++qr) {
    for (size_t qc = 0; qc < 2; ++qc) {
      ForwardDct2D(4, 4, At(p, stride, 4 * qr, 4 * qc), block, scratch);
      for (size_t i = 0; i < 4; ++i) {
        // The four quadrants are interleaved: entry (2, 3) of the lower left one lands in row 5,
        // column 6. Their four first coefficients thus meet in the 2x2 corner, which the final
        // step turns into a block mean and differences.
        for (size_t k = 0; k < 4; ++k) c[8 * (2 * i + qr) + 2 * k + qc] = block[4 * i + k];
      }
    }
  }
  TwoByTwoStep(2, c);
}

void Dct4x8HalvesForward(const float* p, size_t stride, bool side_by_side, float* c,
                         float* scratch) {
  float block[32];
  for (size_t h = 0; h < 2; ++h) {
    if (side_by_side) {
      ForwardDct2D(8, 4, At(p, stride, 0, 4 * h), block, scratch);
    } else {
      ForwardDct2D(4, 8, At(p, stride, 4 * h, 0), block, scratch);
    }
    // Both orientations are read as 4 rows of 8 coefficients, and half h takes every second row
    // from row h on.
    for (size_t r = 0; r < 4; ++r) memcpy(c + 8 * (2 * r + h), block + 8 * r, 8 * sizeof(float));
  }
  const float c0 = c[0], c1 = c[8];
  // Half means 3 and 1 become the block mean 2 and the half difference 1.
  c[0] = (c0 + c1) * 0.5f;
  c[8] = (c0 - c1) * 0.5f;
}

void AfvForward(uint8_t type, const float* p, size_t stride, float* c, float* scratch) {
  const size_t k = type - AFV0;
  // The low bit of k picks the left or right corner and the high bit the top or bottom one.
  const size_t ax = k % 2, ay = k / 2;
  float v[16];
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 4; ++j) {
      // Mirroring puts the outer corner pixel of the block at v[0] for all four types: for AFV3
      // that is row 7, column 7.
      v[4 * i + j] = p[(4 * ay + (ay ? 3 - i : i)) * stride + 4 * ax + (ax ? 3 - j : j)];
    }
  }
  // The basis is orthonormal: coefficient m is the pixels' projection on
  // row m, the inverse of the decoder's sum over the rows.
  float corner[16];
  AfvCornerFromPixels(v, corner);
  // The corner fills the even rows at even columns, the 4x4 neighbour the odd columns of the same
  // rows, and the 4x8 half the odd rows, so all 64 positions are written.
  for (size_t m = 0; m < 16; ++m) c[16 * (m / 4) + 2 * (m % 4)] = corner[m];
  float block4[16];
  ForwardDct2D(4, 4, At(p, stride, 4 * ay, ax ? 0 : 4), block4, scratch);
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 4; ++j) c[16 * i + 2 * j + 1] = block4[4 * i + j];
  }
  float block8[32];
  ForwardDct2D(4, 8, At(p, stride, ay ? 0 : 4, 0), block8, scratch);
  for (size_t r = 0; r < 4; ++r) memcpy(c + 8 * (2 * r + 1), block8 + 8 * r, 8 * sizeof(float));
  const float a = c[0] * 0.25f, d = c[1], h = c[8];
  // The corner's first coefficient is four times its mean, hence the 0.25 above. The 4x8 half has
  // twice the pixels of the other parts and so twice the weight: means 1, 3 and 2 give 2, -1 and
  // 0.
  c[0] = (a + d + 2 * h) * 0.25f;
  c[1] = (a - d) * 0.5f;
  c[8] = (a + d - 2 * h) * 0.25f;
}

}  // namespace

// The special cases all work on a single 8x8 block; the other types are plain DCTs of the
// varblock's full pixel size. A type outside the table leaves the coefficients untouched.
void ForwardBlockTransform(uint8_t type, const float* pixels, size_t stride,
                           float* coefficients, float* scratch) {
  switch (type) {
    case IDENTITY: return IdentityForward(pixels, stride, coefficients);
    case DCT2X2:
      for (size_t y = 0; y < 8; ++y) memcpy(coefficients + 8 * y, pixels + y * stride, 32);
      // Rounds on 8, 4 and 2 each work on the means left in the corner by the round before, so the
      // order cannot change.
      for (size_t s = 8; s >= 2; s /= 2) TwoByTwoStep(s, coefficients);
      return;
    case DCT4X4: return Dct4x4Forward(pixels, stride, coefficients, scratch);
    case DCT4X8: return Dct4x8HalvesForward(pixels, stride, false, coefficients, scratch);
    case DCT8X4: return Dct4x8HalvesForward(pixels, stride, true, coefficients, scratch);
    case AFV0:
    case AFV1:
    case AFV2:
    case AFV3: return AfvForward(type, pixels, stride, coefficients, scratch);
    default:
      if (type >= kNumTransformTypes) return;
      ForwardDct2D(8 * size_t{kCoveredBlocksY[type]}, 8 * size_t{kCoveredBlocksX[type]},
                   At(pixels, stride, 0, 0), coefficients, scratch);
  }
}

void DcFromLowestFrequencies(uint8_t type, const float* coefficients, float* dc,
                             size_t dc_stride, float* scratch) {
  if (type >= kNumTransformTypes) return;
  const size_t cw = kCoveredBlocksX[type], ch = kCoveredBlocksY[type];
  if (cw == 1 && ch == 1) {
    dc[0] = coefficients[0];
    return;
  }
  // The coefficient layout may be turned relative to the pixels, so the corner is read with the
  // layout's sides while the inverse DCT gets the covered height and width.
  const size_t rows = LayoutBlocksY(type), columns = LayoutBlocksX(type);
  // Undo the decoder's resampling scales, then invert the DCT of the DC grid.
  float* corner = scratch;
  const float* row_scales = LowestFrequencyScales(rows);
  const float* column_scales = LowestFrequencyScales(columns);
  for (size_t i = 0; i < rows; ++i) {
    for (size_t j = 0; j < columns; ++j) {
      corner[i * columns + j] =
          coefficients[i * 8 * columns + j] / (row_scales[i] * column_scales[j]);
    }
  }
  // The corner occupies the front of the scratch, so the DCT gets only what lies behind it. For a
  // 16x8 varblock, coefficients 2 and 1.1089374 are unscaled to 2 and 1 and give the DC samples 3
  // and 1.
  InverseDct2D(ch, cw, corner, {dc_stride, dc}, scratch + rows * columns);
}

}  // namespace vog
