// SPDX-License-Identifier: BSD-3-Clause
// Writers of the context map of an entropy code and of the VarDCT block
// context map.
#ifndef ENCODE_ENTROPY_CONTEXT_MAP_WRITER_H_
#define ENCODE_ENTROPY_CONTEXT_MAP_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/status.h"

namespace vog {

// Writes `context_map` (one histogram index below num_histograms per
// context) in the cheapest of the simple form, the entropy-coded form and
// its move-to-front variant.
Status WriteContextMap(const std::vector<uint8_t>& context_map, size_t num_histograms,
                       BitWriter* writer, size_t layer, EncoderStats* stats);

// The block context map of VarDCT frames used when none is sent: 39
// entries (3 channels x 13 order kinds), 15 contexts, no thresholds.
inline constexpr size_t kDefaultBlockContextMapSize = 39;
inline constexpr uint8_t kDefaultBlockContextMap[kDefaultBlockContextMapSize] = {
    0, 1, 2, 2, 3,  3,  4,  5,  6,  6,  6,  6,  6,  7,  8,  9,  9,  10, 11, 12,
    13, 14, 14, 14, 14, 14, 7, 8, 9, 9, 10, 11, 12, 13, 14, 14, 14, 14, 14};

// Writes a block context map given by its fields: the DC thresholds of
// channels 0, 1, 2, the quant-field thresholds, and the map of
// num_contexts block contexts. Charged to statistics layer 12. At most 15
// thresholds per list fit the 4-bit counts.
Status WriteBlockContextMap(const std::vector<int32_t> dc_thresholds[3],
                            const std::vector<uint32_t>& qf_thresholds,
                            const std::vector<uint8_t>& context_map, size_t num_contexts,
                            BitWriter* writer, EncoderStats* stats);

// The move-to-front form: each entry replaced by its position in a list of
// the values 0..max, which then moves to the front.
std::vector<uint8_t> MoveToFrontTransform(const std::vector<uint8_t>& context_map);

}  // namespace vog

#endif  // ENCODE_ENTROPY_CONTEXT_MAP_WRITER_H_
