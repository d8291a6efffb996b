// SPDX-License-Identifier: BSD-3-Clause
// Row kernels of the transfer functions the renderer applies to linear colour
// and removes from encoded colour, with the fast logarithm, exponential and
// power they are built on.
#ifndef RENDER_TRANSFER_FUNCTIONS_H_
#define RENDER_TRANSFER_FUNCTIONS_H_

#include <stddef.h>

namespace vog {

// Which curve a row kernel applies. kUnsupported marks a transfer function
// that cannot be undone; its rows are left unchanged.
enum class TransferKind { kLinear, kSrgb, kPq, kHlg, kBt709, kGamma, kUnsupported };

// Everything a row kernel needs of the output colour, fixed when its stage is
// made.
struct TransferParams {
  TransferKind kind = TransferKind::kLinear;
  // PQ: linear samples are multiplied by this before encoding (own intensity
  // target × 1e-4) or after decoding (10000 / own intensity target).
  float pq_scale = 1.0f;
  // Gamma kind: the exponent applied to samples above 1e-5.
  float gamma = 1.0f;
  // HLG: the system-gamma exponent, whether it is applied (|e| > 0.01) and
  // the luminances of the red, green and blue primaries.
  float hlg_exponent = 0.0f;
  bool hlg_apply_ootf = false;
  float luminances[3] = {0.2126f, 0.7152f, 0.0722f};
};

// Applies the curve to linear samples, in place on three rows of `count`
// samples. The vector version works on groups of 4 and so reads and writes
// up to 3 samples past `count`: each row must have room for them.
void EncodeTransferRows(const TransferParams& params, float* r, float* g, float* b, size_t count);
// Removes the curve, in place, with the same room asked for.
void DecodeTransferRows(const TransferParams& params, float* r, float* g, float* b, size_t count);

// Plain-loop twins of the row kernels (exactly `count` samples), the test
// oracles.
void EncodeTransferRowsScalar(const TransferParams& params, float* r, float* g, float* b,
                              size_t count);
void DecodeTransferRowsScalar(const TransferParams& params, float* r, float* g, float* b,
                              size_t count);

// The fast approximations, one sample at a time, as the vector code computes
// them (with fused multiply-adds where it has them).
float QuickLog2Scalar(float x);
float QuickExp2Scalar(float y);
float QuickPowScalar(float x, float p);
// The PQ curve on |v| (× scale, where 1 is 10000 cd/m²) with the sign of v
// carried over, and its inverse (result × scale).
float EncodePqScalar(float v, float scale);
float DecodePqScalar(float v, float scale);

}  // namespace vog

#endif  // RENDER_TRANSFER_FUNCTIONS_H_
