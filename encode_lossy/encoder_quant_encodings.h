// SPDX-License-Identifier: BSD-3-Clause
// The dequantization tables that the encoder states in its VarDCT frames.
#ifndef ENCODE_LOSSY_ENCODER_QUANT_ENCODINGS_H_
#define ENCODE_LOSSY_ENCODER_QUANT_ENCODINGS_H_

#include <vector>

#include "decode/dequant_tables.h"
#include "encode_lossy/quant_table_design.h"

namespace vog {

// One encoding per quantization-table kind, for SetCustomDequantMatrices.
// Kinds whose library default this library knows stay in library mode;
// every other kind gets an explicit encoding, so that a frame written with
// these tables decodes with exactly the weights it states. The explicit
// encodings keep the default's mode, band count and first band of each
// channel, and the other parameters of the 4x8 and AFV kinds (multipliers,
// AFV values, AFV 4x4 bands); the remaining bands follow `design` (see
// quant_table_design.h).
std::vector<QuantTableEncoding> EncoderQuantEncodings(
    const QuantTableDesign& design = DefaultQuantTableDesign());

// Every kind in DCT mode with a single band: weights[c] for every
// coefficient of channel c (a quantization step of 1 / weights[c] before
// the quantizer's scaling), as per-channel maximum-error coding uses.
std::vector<QuantTableEncoding> SingleBandQuantEncodings(const float weights[3]);

}  // namespace vog

#endif  // ENCODE_LOSSY_ENCODER_QUANT_ENCODINGS_H_
