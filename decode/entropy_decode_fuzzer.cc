// SPDX-License-Identifier: BSD-3-Clause
// Reads an entropy code and decodes symbols with it from arbitrary bytes.
// Oracles: no crash or out-of-bounds access, every allocation freed (also
// when allocations fail on a schedule drawn from the input), reads bounded by
// the symbol budget, and a histogram that claims a single value gives that
// value when read.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include "core/bit_reader.h"
#include "decode/entropy_code.h"
#include "decode/symbol_reader.h"
#include "testing/bundle_bits.h"
#include "testing/counting_memory_manager.h"
#include "testing/entropy_test_writer.h"
#include "testing/fuzz_seeds.h"

namespace {

using vog::BitReader;
using vog::ContextMap;
using vog::EntropyCodeSet;
using vog::SymbolReader;

void Check(bool condition) {
  if (!condition) abort();
}

// Byte 0: number of contexts (low 4 bits, + 1), LZ77 disallowed (bit 4),
// distance multiplier 0 or 1 + byte 1 (bit 5), an allocation failure at
// byte 2 & 3 (bit 6). The stream follows.
constexpr size_t kHeaderBytes = 3;

void Run(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return;
  const size_t num_contexts = (data[0] & 15) + 1;
  const bool disallow_lz77 = (data[0] >> 4) & 1;
  const uint64_t multiplier = ((data[0] >> 5) & 1) ? 1 + data[1] : 0;
  vog::testing::CountingMemoryManager manager;
  const bool fail_allocations = (data[0] >> 6) & 1;
  if (fail_allocations) manager.FailFromAllocation(data[2] & 3);
  // The counting manager fills every block, which is slow for the 4 MiB LZ77
  // window: only the allocation-failure variant uses it.
  const VogMemoryManager* memory = fail_allocations ? manager.manager() : vog::testing::Heap();
  {
    BitReader reader(data + kHeaderBytes, size - kHeaderBytes);
    EntropyCodeSet code;
    ContextMap map;
    const vog::Status status = vog::ReadEntropyCodeSet(memory, &reader, num_contexts,
                                                       &code, &map, disallow_lz77);
    if (status.ok()) {
      Check(map.size() == num_contexts + (code.lz77.enabled ? 1 : 0));
      for (uint8_t h : map) Check(h < code.num_histograms());
      Check(!(disallow_lz77 && code.lz77.enabled));
      auto symbols_or = SymbolReader::Create(code, &reader, multiplier);
      if (symbols_or.ok()) {
        SymbolReader& symbols = symbols_or.value();
        // A bounded number of reads, cycling through the contexts.
        const size_t budget = 64 + 8 * (size - kHeaderBytes);
        for (size_t i = 0; i < budget; ++i) {
          const size_t histogram = map[i % num_contexts];
          uint32_t single = 0;
          if (symbols.IsSingleValueAndAdvance(histogram, &single, 1)) {
            // The value was appended without reading; reading it again must
            // give the same value and leave the state alone.
            Check(!code.use_prefix_code);
            Check(symbols.ReadHybridIntegerNoLz77(histogram, &reader) == single);
            continue;
          }
          if (code.lz77.enabled) {
            symbols.ReadHybridInteger(histogram, &reader);
          } else {
            symbols.ReadHybridIntegerNoLz77(histogram, &reader);
          }
        }
        (void)symbols.CheckFinalState();
        (void)symbols.UsesOnlyRleCopies();
      }
    }
    reader.Close().IgnoreError();
  }
  Check(manager.num_live() == 0);
  Check(manager.num_foreign_frees() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run(data, size);
  return 0;
}

// Seeds: headers of every kind written by the test writer, with symbols.
std::vector<std::vector<uint8_t>> GenerateFuzzSeeds() {
  using vog::testing::BitBuilder;
  using vog::testing::TestCode;
  std::vector<std::vector<uint8_t>> seeds;
  std::mt19937 rng(31);
  for (int kind = 0; kind < 8; ++kind) {
    TestCode code;
    code.prefix = kind % 2 == 0;
    code.lz77 = kind >= 4;
    code.log_alpha_size = 5 + kind % 4;
    const uint32_t alphabet = code.prefix ? 64 : 1u << code.log_alpha_size;
    code.context_map = {0, 1, 0};
    if (code.lz77) code.context_map.push_back(1);
    if (code.lz77) code.min_symbol_selector = 3, code.min_symbol_extra = 8;
    code.histograms.resize(2);
    for (auto& h : code.histograms) {
      if (code.prefix) {
        h.lengths = vog::testing::RandomCompleteLengths(alphabet, 2 + rng() % 30, rng);
      } else {
        h.counts.assign(alphabet, 4096 / alphabet);
        h.counts[0] += 4096 % alphabet;
      }
      h.e = 3;
      h.m = 1;
      h.l = 0;
    }
    BitBuilder bits;
    vog::testing::WriteTestCodeHeader(code, &bits);
    bits.Bits(32, 0x130000);
    for (int i = 0; i < 64; ++i) bits.Bits(8, rng());
    std::vector<uint8_t> seed = {
        static_cast<uint8_t>((code.context_map.size() - (code.lz77 ? 2 : 1)) |
                             (kind & 1 ? 0x20 : 0)),
        7, 0};
    seed.insert(seed.end(), bits.bytes().begin(), bits.bytes().end());
    seeds.push_back(seed);
    if (kind == 0 || kind == 5) {
      seed[0] |= 0x40;  // with allocation failures
      seeds.push_back(seed);
    }
  }
  return seeds;
}
