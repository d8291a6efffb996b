// SPDX-License-Identifier: BSD-3-Clause
// Plane operations of the 2× downsamplers that are tuned to the decoder's
// 2× upsampling: a sharpening 12×12 downsampling kernel, the upsampling
// itself and its transpose, and the small element-wise steps between them.
//
// Every output is a float plane whose allocated size is at least the
// result's; the operation sets its visible size. "Small" is the size
// ceil(W/2) × ceil(H/2) of a W × H plane. Inputs may hold NaN or infinite
// samples: they spread to the outputs as IEEE arithmetic has them, without
// undefined behaviour.
#ifndef ENCODE_LOSSY_DOWNSAMPLE_PLANES_H_
#define ENCODE_LOSSY_DOWNSAMPLE_PLANES_H_

#include <stddef.h>

#include "core/image_plane.h"
#include "core/status.h"

namespace vog {

// The 12×12 sharper downsampling kernel, row-major (symmetric and mirror
// symmetric).
const float* SharperDownsampleKernel();

// The decoder's default 2× upsampling as four 5×5 phase kernels: kernel
// [py][px] makes output sample (2i + py, 2k + px); its weight [r][c] applies
// to small sample (i + r − 2, k + c − 2).
struct Upsample2xKernels {
  float weights[2][2][25];
};
const Upsample2xKernels& DefaultUpsample2xKernels();

// Small output: the 12×12 kernel over the input at (2y − 5 .., 2x − 5 ..),
// indices clamped into the input, then clamped to the range of the four
// input samples under the output sample widened by the local contrast of
// the box-averaged input on either side.
Status SharperDownsamplePlane(const ImagePlane& in, ImagePlane* out);
// Same size: the second smallest absolute difference to the four
// neighbours (a neighbour outside the plane counts as the sample itself).
Status LocalContrastPlane(const ImagePlane& in, ImagePlane* out);
// Small to big, for the visible size W × H that `big` has on entry (`small`
// must be of the small size of it): the phase kernels over small samples
// with clamped indices, each result clamped to the range of its 25 samples.
Status Upsample2xClamped(const ImagePlane& small, ImagePlane* big);
// Big to small: the transpose of the upsampling without its clamp, with
// small samples outside the plane taken as 0.
Status AntiUpsample2x(const ImagePlane& big, ImagePlane* small);
// out = a·p + b·q, p × q and p / q, element-wise. `out` may be p or q. Fail
// when the sizes differ.
Status LinearCombination(float a, const ImagePlane& p, float b, const ImagePlane& q,
                         ImagePlane* out);
Status MultiplyPlanes(const ImagePlane& p, const ImagePlane& q, ImagePlane* out);
Status DividePlanes(const ImagePlane& p, const ImagePlane& q, ImagePlane* out);
// Clamps each sample of `plane` to [min − 2·contrast, max + 2·contrast],
// min and max over the 3×3 neighbourhood (inside the plane) of the same
// position in `initial`. The three planes have one size.
Status ReduceRinging(const ImagePlane& initial, const ImagePlane& contrast, ImagePlane* plane);

// The row kernel under SharperDownsamplePlane and AntiUpsample2x:
// out[x] = Σ_a Σ_b w[a·taps + b] · row a at input column 2x + b − offset,
// for x < count, summed with fused multiply-adds from 0, rows outer. Each
// row is given by its deinterleaved halves: even[a][j + 3] holds input
// column 2j and odd[a][j + 3] column 2j + 1, for j from −3 to count + 2 and
// Stride2Slack() more. taps ≤ 12, offset ≤ 6, taps − offset ≤ 8.
inline constexpr size_t kStride2Lead = 3;
size_t Stride2Slack();
void Stride2CorrelateRow(const float* const* even, const float* const* odd, size_t taps,
                         size_t offset, const float* weights, size_t count, float* out);
void Stride2CorrelateRowScalar(const float* const* even, const float* const* odd, size_t taps,
                               size_t offset, const float* weights, size_t count, float* out);

}  // namespace vog

#endif  // ENCODE_LOSSY_DOWNSAMPLE_PLANES_H_
