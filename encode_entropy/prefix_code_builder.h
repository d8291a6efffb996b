// SPDX-License-Identifier: BSD-3-Clause
// Length-limited prefix codes: construction, canonical bit patterns and the
// writer of the simple and complex code descriptions.
#ifndef ENCODE_ENTROPY_PREFIX_CODE_BUILDER_H_
#define ENCODE_ENTROPY_PREFIX_CODE_BUILDER_H_

#include <stddef.h>
#include <stdint.h>

#include "core/bit_writer.h"
#include "core/status.h"
#include "decode/prefix_params.h"
#include "encode_entropy/counting_bit_writer.h"

namespace vog {

// Builds a prefix code of at most 15 bits per symbol over counts[0..n) and
// writes its description. `depths` and `bits` (n entries each, zeroed by the
// caller) receive the code lengths and the bit-reversed canonical codes. At
// most one used symbol gives all depths 0 (the symbol costs no bits). The
// caller bounds the bits written (8 per symbol plus 8 suffice). A counting
// writer without a BitWriter only counts the description's bits.
Status WritePrefixCode(const uint32_t* counts, size_t n, uint8_t* depths, uint16_t* bits,
                       CountingBitWriter* writer);
Status WritePrefixCode(const uint32_t* counts, size_t n, uint8_t* depths, uint16_t* bits,
                       BitWriter* writer);

// Code lengths of at most `limit` bits for the symbols with non-zero counts;
// absent symbols keep depth 0 (so `depths` must be zeroed). A single used
// symbol gets depth 1. With two or more used symbols the Kraft sum is exactly 1.
void BuildLengthLimitedCode(const uint32_t* counts, size_t n, uint32_t limit, uint8_t* depths);

// Canonical codes of `depths` (each at most 15), stored bit-reversed so that
// they can be written least significant bit first.
void AssignCanonicalCodes(const uint8_t* depths, size_t n, uint16_t* bits);

// Run-length codes the depths into code-length symbols (0..17) and their
// extra-bit values; `symbols` and `extra_bits` need room for n entries.
void MakeCodeLengthSymbols(const uint8_t* depths, size_t n, size_t* symbol_count,
                           uint8_t* symbols, uint8_t* extra_bits);

// Writes 0..65535: one bit 0 for zero, else a 1 bit, 4 bits of floor(log2 v)
// and the bits below the leading one.
void WriteVarU16(uint32_t value, CountingBitWriter* writer);
void WriteVarU16(uint32_t value, BitWriter* writer);

}  // namespace vog

#endif  // ENCODE_ENTROPY_PREFIX_CODE_BUILDER_H_
