// SPDX-License-Identifier: BSD-3-Clause
// 5×5 float convolutions of image planes with mirrored borders, for the
// encoder's image analysis (perceptual metric, adaptive quantisation, dot
// detection, the inverse smoothing filter).
//
// Mirroring an index i into [0, n): i < 0 becomes −i − 1 and i >= n becomes
// 2n − 1 − i, repeated until inside, so −1 → 0, −2 → 1, n → n − 1 and
// n + 1 → n − 2 (a 1-wide plane reads its one sample for every tap).
#ifndef ENCODE_LOSSY_CONVOLVE5X5_H_
#define ENCODE_LOSSY_CONVOLVE5X5_H_

#include <stddef.h>
#include <stdint.h>

#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/rect.h"
#include "core/status.h"

namespace vog {

// A separable kernel: out = Σ h[|dx|] · v[|dy|] · in(x + dx, y + dy). Each
// weight is stored four times (one 4-lane vector); readers take lane 0.
struct SeparableWeights5 {
  alignas(16) float horizontal_centre[4];
  alignas(16) float horizontal_1[4];
  alignas(16) float horizontal_2[4];
  alignas(16) float vertical_centre[4];
  alignas(16) float vertical_1[4];
  alignas(16) float vertical_2[4];
};

// A kernel symmetric in both axes and under transposition, row by row from
// dy = −2 to +2:
//   dy = ±2: corner2 knight edge2 knight corner2
//   dy = ±1: knight corner1 edge1 corner1 knight
//   dy =  0: edge2 edge1 centre edge1 edge2
// Each weight stored four times, as above.
struct SymmetricWeights5 {
  alignas(16) float centre[4];
  alignas(16) float edge1[4];    // (0, ±1) and (±1, 0)
  alignas(16) float edge2[4];    // (0, ±2) and (±2, 0)
  alignas(16) float corner1[4];  // (±1, ±1)
  alignas(16) float corner2[4];  // (±2, ±2)
  alignas(16) float knight[4];   // (±1, ±2) and (±2, ±1)
};

// horizontal[k] and vertical[k] are the weights at distance k.
SeparableWeights5 MakeSeparableWeights5(const float horizontal[3], const float vertical[3]);
SymmetricWeights5 MakeSymmetricWeights5(float centre, float edge1, float edge2, float corner1,
                                        float corner2, float knight);

// Convolves `rect` of `in` (treated as an image of the rectangle's size,
// mirrored at the rectangle's edges) into `out`, which must have the
// rectangle's size and must not alias `in`. The first two and last two rows
// are computed on the calling thread, the others as one task per row on
// `runner` (so heights up to 4 never use it). STATUS_ERROR, with nothing
// written, when the rectangle does not lie inside `in` or `out` has another
// size; a failing runner fails the call.
Status Convolve5x5Separable(const ImagePlane& in, const Rect& rect,
                            const SeparableWeights5& weights, const ParallelRunnerHandle& runner,
                            ImagePlane* out);

// One output row of Convolve5x5Separable of an image `width` wide, from
// rows[k], its row y − 2 + k already mirrored into the image: the row that
// convolution computes, bit for bit, for callers that hold a few rows.
void Convolve5x5SeparableRow(const float* const rows[5], size_t width,
                             const SeparableWeights5& weights, float* out);

// The pixels of `window` of the separable convolution of an image of
// `xsize` × `ysize` mirrored at its edges, computed as Convolve5x5Separable
// computes its rectangle (the same value, bit for bit, on every target),
// into `out` of the window's size; for the few pixels a caller needs out of
// a large image. Image sample (x, y) is read at (x + plane_x, y + plane_y)
// of `in`, which need hold only the samples that the window's taps reach
// (the window grown by 2, clipped to the image): Convolve5x5Separable(in,
// rect) is plane_x = rect.x0, plane_y = rect.y0 with the rectangle's size.
// Runs on the calling thread. STATUS_ERROR when the window leaves the image,
// a tap leaves `in` (rows before it may have been written) or `out` has
// another size.
Status Convolve5x5SeparableWindow(const ImagePlane& in, int64_t plane_x, int64_t plane_y,
                                  uint64_t xsize, uint64_t ysize, const Rect& window,
                                  const SeparableWeights5& weights, ImagePlane* out);

// Convolves `in_rect` of `in` into `out_rect` of `out`: output pixel (a, b)
// of the rectangle is the kernel at input (in_rect.x0 + a, in_rect.y0 + b),
// mirrored at the edges of the whole input plane (samples outside the
// rectangle but inside the plane are read as they are). One task per row.
// STATUS_ERROR, with nothing written, when the rectangles differ in size or
// either does not lie inside its plane. `out` must not alias `in`.
Status Convolve5x5Symmetric(const ImagePlane& in, const Rect& in_rect,
                            const SymmetricWeights5& weights, const ParallelRunnerHandle& runner,
                            ImagePlane* out, const Rect& out_rect);
// The same into the whole of `out`.
Status Convolve5x5Symmetric(const ImagePlane& in, const Rect& in_rect,
                            const SymmetricWeights5& weights, const ParallelRunnerHandle& runner,
                            ImagePlane* out);

// Convolve5x5Symmetric of `in_rect` of `plane` into `out_rect` of the same
// plane (of the same size, starting on in_rect's row or above it), with the
// values a separate output plane would get, bit for bit. The rows are
// filtered `band_rows` (at least 2) at a time into scratch and written back
// one band behind, once no band left to filter reads them: two bands of
// memory instead of a plane. Samples outside `out_rect` are left as they
// are. Fails with nothing written on bad rectangles; a failing runner
// leaves the plane partly filtered.
Status Convolve5x5SymmetricInPlace(ImagePlane* plane, const Rect& in_rect,
                                   const SymmetricWeights5& weights,
                                   const ParallelRunnerHandle& runner, const Rect& out_rect,
                                   uint64_t band_rows = 64);

// Plain loops over the 25 taps of the mirrored-sum definitions, on the
// calling thread, with the same checks: the oracles of the kernels above.
Status Convolve5x5SeparableScalar(const ImagePlane& in, const Rect& rect,
                                  const SeparableWeights5& weights, ImagePlane* out);
Status Convolve5x5SymmetricScalar(const ImagePlane& in, const Rect& in_rect,
                                  const SymmetricWeights5& weights, ImagePlane* out,
                                  const Rect& out_rect);

// i mirrored into [0, n), n > 0.
inline int64_t MirrorIndex5x5(int64_t i, int64_t n) {
  while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - 1 - i;
  return i;
}

}  // namespace vog

#endif  // ENCODE_LOSSY_CONVOLVE5X5_H_
