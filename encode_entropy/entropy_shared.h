// INTERIM: declarations of the decoder's ANS histogram helpers until
// decode/ans_histogram.h is merged.
#ifndef ENCODE_ENTROPY_ENTROPY_SHARED_H_
#define ENCODE_ENTROPY_ENTROPY_SHARED_H_

#include <stdint.h>

#include <vector>

#include "core/status.h"
#include "decode/ans_params.h"
#include "decode/hybrid_uint.h"

namespace vog {

std::vector<int32_t> FlatHistogram(uint32_t num_symbols, int32_t total);
Status InitAnsAliasTable(const std::vector<int32_t>& counts, uint32_t log_range,
                         uint32_t log_alpha_size, AnsAliasEntry* table);

}  // namespace vog

#endif  // ENCODE_ENTROPY_ENTROPY_SHARED_H_
