// SPDX-License-Identifier: BSD-3-Clause
// The AFV corner: the 16 pixel patterns of its 4 x 4 samples and the two
// transforms between them and its 16 coefficients, one kernel per SIMD
// target, shared by the decoder's inverse transform and the encoder's
// forward one.
#ifndef DECODE_AFV_CORNER_H_
#define DECODE_AFV_CORNER_H_

namespace vog {

// Row m is the pattern of coefficient m over the corner's samples in row
// order. The rows are orthonormal.
extern const float kAfvBasis[16][16];

// pixels[n] = sum over m of coefficients[m] x kAfvBasis[m][n]: from 0 and in
// increasing m, each step one fused multiply-add (as fmaf rounds it, on
// every target). Both arrays hold 16 floats and must not overlap.
void AfvCornerToPixels(const float* coefficients, float* pixels);
// coefficients[m] = sum over n of kAfvBasis[m][n] x pixels[n]: from 0 and in
// increasing n, each product rounded before it is added.
void AfvCornerFromPixels(const float* pixels, float* coefficients);

// Plain loops: the oracle of the kernels above.
void AfvCornerToPixelsScalar(const float* coefficients, float* pixels);
void AfvCornerFromPixelsScalar(const float* pixels, float* coefficients);

}  // namespace vog

#endif  // DECODE_AFV_CORNER_H_
