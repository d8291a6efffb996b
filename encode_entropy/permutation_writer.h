// SPDX-License-Identifier: BSD-3-Clause
// Lehmer-coded permutations with their own 8-context entropy code.
#ifndef ENCODE_ENTROPY_PERMUTATION_WRITER_H_
#define ENCODE_ENTROPY_PERMUTATION_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/status.h"
#include "encode_entropy/token.h"

namespace vog {

// Lehmer code of permutation[0..size): entry i = permutation[i] minus the
// number of earlier entries smaller than it. Fails unless the entries are
// distinct values below size.
Status ComputeLehmerCode(const uint32_t* permutation, size_t size, uint32_t* code);

// Appends the tokens of permutation[skip..size): the number of coded entries
// (trailing zeros of the code dropped), then the code entries.
Status MakeLehmerTokens(const uint32_t* permutation, size_t skip, size_t size,
                        TokenStream* tokens);

// Writes the tokens with their own entropy code of 8 contexts.
Status WritePermutation(const uint32_t* permutation, size_t skip, size_t size,
                        BitWriter* writer, size_t layer, EncoderStats* stats);

}  // namespace vog

#endif  // ENCODE_ENTROPY_PERMUTATION_WRITER_H_
