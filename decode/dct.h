// SPDX-License-Identifier: BSD-3-Clause
// DCT-II kernels of lengths 1 to 256 and the two-dimensional transforms of
// every varblock shape, shared by the decoder and the encoder.
//
// Scaling: the forward transform divides by the length in each direction,
// so the first coefficient of a block is the mean of its samples; the
// inverse applies no scale. Coefficient layout of an H x W block: min(H, W)
// rows of max(H, W) values with the longer side's frequency along the row;
// for a square block the row index is the horizontal frequency.
#ifndef DECODE_DCT_H_
#define DECODE_DCT_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// A view of float rows: sample (r, c) is rows[r * stride + c].
struct StridedBlock {
  size_t stride;
  float* rows;
};

// F_N[i] = 1 / (2 cos((i + 1/2) pi / N)), i < N / 2, for N = 4 ... 256.
const float* DctMultipliers(size_t n);

// Floats of scratch that a column pass of length n needs: a group of up to
// 8 columns and twice as much for the recursion of long lengths.
constexpr size_t DctColumnScratchFloats(size_t n) { return 24 * n; }

// Floats of scratch that a two-dimensional transform of `rows` x `columns`
// needs: the intermediate block, then the column-pass scratch.
constexpr size_t DctScratchFloats(size_t rows, size_t columns) {
  return rows * columns + DctColumnScratchFloats(rows > columns ? rows : columns);
}

// Every length `n` below is a power of two from 1 to 256, and every column
// count at least 1; columns are processed in groups of eight, then four,
// and any remainder one column at a time. No alignment beyond a float's is
// needed. Source and destination of a column pass may be the same block;
// scratch must not overlap either.

// For each column c < columns: the n samples of column c, transformed and
// scaled by 1/n, become column c of `to`. Scratch: DctColumnScratchFloats(n).
void ForwardDctColumns(size_t n, StridedBlock from, StridedBlock to, size_t columns,
                       float* scratch);
// The exact inverse of ForwardDctColumns, unscaled. Scratch:
// DctColumnScratchFloats(n).
void InverseDctColumns(size_t n, StridedBlock from, StridedBlock to, size_t columns,
                       float* scratch);
// to(c, r) = from(r, c) for r < rows, c < columns. The blocks must not overlap.
void TransposeBlock(StridedBlock from, StridedBlock to, size_t rows, size_t columns);
// to[8 c + r] = from[8 r + c] for an 8 x 8 block of integers (JPEG
// coefficients in and out of the varblock layout). The blocks must not
// overlap.
void TransposeInt32Block8(const int32_t* from, int32_t* to);

// Two-dimensional forward DCT of `rows` x `columns` samples into contiguous
// coefficients in the layout above. Scratch: DctScratchFloats(rows, columns).
void ForwardDct2D(size_t rows, size_t columns, StridedBlock pixels, float* coefficients,
                  float* scratch);
// Its inverse: contiguous coefficients (which may be overwritten) into
// `rows` x `columns` samples. Scratch: DctScratchFloats(rows, columns).
void InverseDct2D(size_t rows, size_t columns, float* coefficients, StridedBlock pixels,
                  float* scratch);

// Plain one-column-at-a-time versions: the oracle of the kernels above.
void ForwardDctColumnsScalar(size_t n, StridedBlock from, StridedBlock to, size_t columns,
                             float* scratch);
void InverseDctColumnsScalar(size_t n, StridedBlock from, StridedBlock to, size_t columns,
                             float* scratch);
void TransposeBlockScalar(StridedBlock from, StridedBlock to, size_t rows, size_t columns);
void TransposeInt32Block8Scalar(const int32_t* from, int32_t* to);
void ForwardDct2DScalar(size_t rows, size_t columns, StridedBlock pixels, float* coefficients,
                        float* scratch);
void InverseDct2DScalar(size_t rows, size_t columns, float* coefficients, StridedBlock pixels,
                        float* scratch);

}  // namespace vog

#endif  // DECODE_DCT_H_
