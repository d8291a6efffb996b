// SPDX-License-Identifier: BSD-3-Clause
// Conversion of XYB samples into linear RGB (or into scaled XYB for callers
// who asked for XYB), and of JPEG-style YCbCr into RGB.
#ifndef RENDER_XYB_YCBCR_STAGES_H_
#define RENDER_XYB_YCBCR_STAGES_H_

#include <stddef.h>

#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/rect.h"
#include "core/status.h"
#include "render/output_colour_info.h"
#include "render/transfer_functions.h"

namespace vog {

// Row kernels of the stages CreateXybStage and CreateYCbCrStage make
// (render/stage_factories.h), in place on the three channel rows of `count`
// samples. The vector versions work on groups of 4 and so read and write up
// to 3 samples past `count`; the rows must have room for them.
//
// XYB to linear RGB with the opsin parameters (their 4-lane inverse matrix
// is already scaled by 255 / intensity target): L' = X + Y − c0,
// M' = Y − X − c1, S' = B − c2 with c the cube roots of the biases b, then
// L = L'³ + b0 (and so on), then the matrix.
void XybToLinearRows(const OpsinParams& params, float* x, float* y, float* b, size_t count);
// XybToLinearRows followed by EncodeTransferRows of `transfer` in one pass,
// each sample encoded while it is in a register: the same operations per
// sample, so the same values. For the curves XybToEncodedRowsTakes accepts
// (sRGB, PQ, BT.709 and gamma, which treat each sample alone); other kinds
// only convert to linear.
void XybToEncodedRows(const OpsinParams& params, const TransferParams& transfer, float* x,
                      float* y, float* b, size_t count);
bool XybToEncodedRowsTakes(TransferKind kind);
// XYB to scaled XYB: X' = (X + 0.015386134) · 22.995789, Y' = Y · 1.1830001,
// B' = (B − Y + 0.2777046) · 1.5021414.
void XybToScaledXybRows(float* x, float* y, float* b, size_t count);
// (Cb, Y, Cr) in channels 0, 1, 2 to (R, G, B) with the JPEG constants and
// the 128/255 offset of Y.
void YCbCrToRgbRows(float* cb, float* y, float* cr, size_t count);

// The default XYB-to-linear parameters at an intensity target: the default
// inverse matrix scaled by 255 / intensity_target, the default biases with
// their cube roots, and the default quantization biases.
void InitOpsinParams(OpsinParams* params, float intensity_target);

// Linear RGB from the XYB samples of `rect` of `xyb` into `out`, whose size
// must be the rectangle's (and the rectangle inside `xyb`), one task per row
// on the runner. Reads and writes no sample outside the rectangle and `out`.
Status ConvertXybToLinear(const ThreePlaneImage& xyb, const Rect& rect,
                          const ParallelRunnerHandle& runner, ThreePlaneImage* out,
                          const OpsinParams& params);

// Plain-loop twins (exactly `count` samples), the test oracles.
void XybToLinearRowsScalar(const OpsinParams& params, float* x, float* y, float* b, size_t count);
void XybToScaledXybRowsScalar(float* x, float* y, float* b, size_t count);
void YCbCrToRgbRowsScalar(float* cb, float* y, float* cr, size_t count);

}  // namespace vog

#endif  // RENDER_XYB_YCBCR_STAGES_H_
