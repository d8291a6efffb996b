// SPDX-License-Identifier: BSD-3-Clause
// The entropy-coding options of modular streams, derived from the frame's
// compression parameters.
#ifndef ENCODE_ENTROPY_MODULAR_ENTROPY_OPTIONS_H_
#define ENCODE_ENTROPY_MODULAR_ENTROPY_OPTIONS_H_

#include <stdint.h>

#include <vector>

#include "encode_entropy/modular_params.h"
#include "encode_entropy/entropy_encode.h"

namespace vog {

// Options for the trees and channel tokens of modular streams: slower tiers
// search LZ77 matches, faster ones cluster and search less; a decoding-speed
// request caps the histograms and, with squeeze, forces prefix codes.
// `extra_dc_precision` is the per-DC-group list of a VarDCT frame (only its
// first entry is read).
EntropyEncodingOptions MakeModularEntropyOptions(const ModularParams& params,
                                                 const std::vector<uint8_t>& extra_dc_precision,
                                                 bool streaming);

}  // namespace vog

#endif  // ENCODE_ENTROPY_MODULAR_ENTROPY_OPTIONS_H_
