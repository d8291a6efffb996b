// SPDX-License-Identifier: BSD-3-Clause
// Permutations coded as Lehmer codes with hybrid-integer symbols.
#ifndef DECODE_PERMUTATION_H_
#define DECODE_PERMUTATION_H_

#include <stddef.h>
#include <stdint.h>
#include <vog/memory_manager.h>

#include "core/bit_reader.h"
#include "core/status.h"
#include "decode/entropy_code.h"
#include "decode/entropy_params.h"
#include "decode/symbol_reader.h"

namespace vog {

// Turns the Lehmer code of a permutation of `size` entries into the
// permutation: entry i is the code[i]-th smallest value not yet taken.
// `scratch` holds 2 * size entries. STATUS_ERROR for size 0 or an entry
// code[i] >= size - i.
Status DecodeLehmerCode(const uint32_t* code, uint32_t* scratch, size_t size,
                        uint32_t* permutation);

// Reads a permutation of `size` entries whose first `skip` entries stay in
// place: the number of coded entries, then their Lehmer code, each symbol
// read with the 8 permutation contexts through `context_map`. With a null
// `permutation` the code is read and checked only.
Status DecodePermutation(size_t skip, size_t size, uint32_t* permutation, BitReader* reader,
                         SymbolReader* symbols, const ContextMap& context_map);

// A permutation with an entropy code of its own (8 contexts), which must end
// in the final ANS state.
Status DecodePermutationStandalone(const VogMemoryManager* memory_manager, size_t skip, size_t size,
                                   uint32_t* permutation, BitReader* reader);

}  // namespace vog

#endif  // DECODE_PERMUTATION_H_
