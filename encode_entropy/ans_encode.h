// SPDX-License-Identifier: BSD-3-Clause
// ANS distributions: normalisation to 4096, cost estimates, the distribution
// writer, and the writers of hybrid-integer configurations.
#ifndef ENCODE_ENTROPY_ANS_ENCODE_H_
#define ENCODE_ENTROPY_ANS_ENCODE_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/memory_manager.h>

#include "core/bit_writer.h"
#include "core/status.h"
#include "decode/ans_histogram.h"
#include "decode/hybrid_uint.h"
#include "encode_entropy/counting_bit_writer.h"
#include "encode_entropy/symbol_code.h"

namespace vog {

// Every ANS distribution sums to this.
inline constexpr int32_t kAnsTotal = 4096;
inline constexpr uint32_t kAnsLogTotal = 12;
// Precision methods: 0 flat, 1 + shift for shifts 0..12.
inline constexpr uint32_t kNumAnsMethods = 14;

// How hard ChooseAnsShift searches: 0 fast (4 methods), 1 approximate (8),
// 2 precise (all 14).
enum AnsShiftSearch : int { kAnsShiftFast = 0, kAnsShiftApproximate = 1, kAnsShiftPrecise = 2 };

struct AnsShiftChoice {
  uint32_t method;
  float cost;
};

// Builds and (with a writer) writes the distribution of `counts`
// (alphabet_size entries): a prefix code when `prefix_code` is set, else an
// ANS distribution for tables of 2^log_alpha_size buckets. Fills
// `codes` (alphabet_size entries, or 1 for an empty alphabet) and returns the
// estimated cost in bits of header and data.
ValueOrStatus<size_t> BuildAnsDistribution(const VogMemoryManager* manager, int shift_search,
                                           const int32_t* counts, size_t alphabet_size,
                                           uint32_t log_alpha_size, bool prefix_code,
                                           SymbolCode* codes, BitWriter* writer);

ValueOrStatus<AnsShiftChoice> ChooseAnsShift(const int32_t* counts, size_t alphabet_size,
                                             int shift_search);
ValueOrStatus<float> EstimateAnsCost(const int32_t* counts, size_t alphabet_size,
                                     uint32_t method);
// Estimate for clustering and configuration search: the fast shift search,
// or the largest float for alphabets above 256.
ValueOrStatus<float> AnsPopulationCost(const int32_t* counts, size_t alphabet_size);

// Normalises counts[0..n) in place to sum to 4096 with the precision of
// `shift`. Reports the remainder symbol (which absorbs the rounding), the
// number of used symbols and the first four of them.
Status ScaleCountsTo4096(int32_t* counts, uint32_t* remainder, size_t n, uint32_t shift,
                         uint32_t* symbol_count, uint32_t first[4]);

// Writes normalised counts; false when they cannot be written exactly (the
// bits counted up to that point stay counted).
bool WriteAnsCounts(const int32_t* counts, size_t alphabet_size, uint32_t remainder,
                    uint32_t symbol_count, uint32_t shift, const uint32_t first[4],
                    CountingBitWriter* writer);
bool WriteAnsCounts(const int32_t* counts, size_t alphabet_size, uint32_t remainder,
                    uint32_t symbol_count, uint32_t shift, const uint32_t first[4],
                    BitWriter* writer);
void WriteFlatDistribution(size_t alphabet_size, CountingBitWriter* writer);
void WriteFlatDistribution(size_t alphabet_size, BitWriter* writer);

// Fills frequencies, reciprocals and reverse maps from the alias table of
// 2^log_alpha_size entries built over `counts`.
void BuildSymbolCodes(const int32_t* counts, const AnsAliasEntry* table, size_t alphabet_size,
                      uint32_t log_alpha_size, SymbolCode* codes);

void WriteHybridIntegerConfig(const HybridIntegerConfig& config, CountingBitWriter* writer,
                              uint32_t log_alpha_size);
void WriteHybridIntegerConfig(const HybridIntegerConfig& config, BitWriter* writer,
                              uint32_t log_alpha_size);
// Adds the bits WriteHybridIntegerConfig writes to `bits`.
void CountHybridIntegerConfigBits(const HybridIntegerConfig& config, size_t* bits,
                                  uint32_t log_alpha_size);
void WriteVarU8(uint32_t value, CountingBitWriter* writer);
void WriteVarU8(uint32_t value, BitWriter* writer);

}  // namespace vog

#endif  // ENCODE_ENTROPY_ANS_ENCODE_H_
