// The dequantization tables that the encoder states in its VarDCT frames.
#ifndef ENCODE_LOSSY_ENCODER_QUANT_ENCODINGS_H_
#define ENCODE_LOSSY_ENCODER_QUANT_ENCODINGS_H_

#include <vector>

#include "decode/dequant_tables.h"

namespace vog {

// One encoding per quantization-table kind, for SetCustomDequantMatrices.
// Kinds whose library default this library knows stay in library mode;
// every other kind gets an explicit encoding, so that a frame written with
// these tables decodes with exactly the weights it states. The explicit
// encodings keep the default's mode and first band of each channel and take
// the remaining bands from the nearest kind that is known in full: the 8x8
// DCT's bands for the larger DCTs (band positions scale with the block
// size), the 4x4 DCT's for the 4x8 and AFV kinds, whose other parameters
// (multipliers, AFV values, AFV 4x4 bands) are the defaults'.
std::vector<QuantTableEncoding> EncoderQuantEncodings();

// Every kind in DCT mode with a single band: weights[c] for every
// coefficient of channel c (a quantization step of 1 / weights[c] before
// the quantizer's scaling), as per-channel maximum-error coding uses.
std::vector<QuantTableEncoding> SingleBandQuantEncodings(const float weights[3]);

}  // namespace vog

#endif  // ENCODE_LOSSY_ENCODER_QUANT_ENCODINGS_H_
