// SPDX-License-Identifier: BSD-3-Clause
// Drives the bit reader with reads, skips and alignment jumps chosen by the
// input itself; the reader must never touch memory outside the span, and its
// consumed-bit count must follow the operations exactly.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "core/bit_reader.h"
#include "testing/fuzz_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte scripts the operations over the rest of the input.
  const size_t script = size / 4 + 1;
  vog::BitReader reader(data + 1, size - 1);
  uint64_t expected = 0;
  for (size_t i = 0; i < script; ++i) {
    const uint8_t op = data[(i * 131 + 7) % size];
    switch (op & 3) {
      case 0:
      case 1: {
        const size_t n = (op >> 2) % 57;
        reader.ReadBits(n);
        expected += n;
        break;
      }
      case 2: {
        const uint64_t n = static_cast<uint64_t>(op) * 13;
        reader.SkipBits(n);
        expected += n;
        break;
      }
      default: {
        const uint64_t before = reader.TotalBitsConsumed();
        reader.JumpToByteBoundary().IgnoreError();
        expected += reader.TotalBitsConsumed() - before;
        if (reader.TotalBitsConsumed() % 8 != 0) abort();
        break;
      }
    }
    if (reader.TotalBitsConsumed() != expected) abort();
  }
  const bool overran = expected > (size - 1) * 8;
  if (reader.Close().ok() == overran) abort();
  return 0;
}

std::vector<std::vector<uint8_t>> GenerateFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (size_t size : {1, 2, 9, 17, 64, 300}) {
    std::vector<uint8_t> seed(size);
    for (size_t i = 0; i < size; ++i) seed[i] = static_cast<uint8_t>(i * 37 + size);
    seeds.push_back(seed);
  }
  return seeds;
}
