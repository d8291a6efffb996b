// Writers of the context map of an entropy code and of the VarDCT block
// context map.
#ifndef ENCODE_ENTROPY_CONTEXT_MAP_WRITER_H_
#define ENCODE_ENTROPY_CONTEXT_MAP_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/bit_writer.h"
#include "core/encoder_stats.h"
#include "core/status.h"

namespace vog {

// Writes `context_map` (one histogram index below num_histograms per
// context) in the cheapest of the simple form, the entropy-coded form and
// its move-to-front variant.
Status WriteContextMap(const std::vector<uint8_t>& context_map, size_t num_histograms,
                       BitWriter* writer, size_t layer, EncoderStats* stats);

// The move-to-front form: each entry replaced by its position in a list of
// the values 0..max, which then moves to the front.
std::vector<uint8_t> MoveToFrontTransform(const std::vector<uint8_t>& context_map);

}  // namespace vog

#endif  // ENCODE_ENTROPY_CONTEXT_MAP_WRITER_H_
