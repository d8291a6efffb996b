// SPDX-License-Identifier: BSD-3-Clause
// Compressed ICC streams for tests: one written field by field with the
// independent test writer, and the reader driven over growing prefixes of a
// stream, as the decoder drives it while input arrives.
#ifndef TESTING_ICC_TEST_STREAM_H_
#define TESTING_ICC_TEST_STREAM_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include <vog/memory_manager.h>

#include "core/bit_reader.h"
#include "core/icc_predict.h"
#include "core/padded_bytes.h"
#include "decode/icc_stream_reader.h"
#include "testing/entropy_test_writer.h"

namespace vog {
namespace testing {

// Appends to `bits` the compressed ICC stream of `encoded` (an encoded
// profile below 4096 bytes, else false): its size as a U64, an entropy code
// without LZ77 that maps all 41 contexts to one prefix-coded histogram in
// which every byte value has an 8-bit code (hybrid-integer configuration 8,
// 0, 0: every byte is a token of its own), then one token per byte.
inline bool AppendTestIccStream(const std::vector<uint8_t>& encoded, BitBuilder* out) {
  BitBuilder& bits = *out;
  if (encoded.size() >= 4096) return false;
  // U64: selector 0 is 0, 1 adds 4 bits to 1, 2 adds 8 bits to 17, 3 has 12
  // bits and a 0 bit for "no more".
  const uint64_t size = encoded.size();
  if (size == 0) {
    bits.Bits(2, 0);
  } else if (size <= 16) {
    bits.Bits(2, 1);
    bits.Bits(4, size - 1);
  } else if (size <= 272) {
    bits.Bits(2, 2);
    bits.Bits(8, size - 17);
  } else {
    bits.Bits(2, 3);
    bits.Bits(12, size);
    bits.Bits(1, 0);
  }
  TestCode code;
  code.context_map.assign(kNumIccContexts, 0);
  code.histograms.resize(1);
  code.histograms[0].e = 8;
  code.histograms[0].m = 0;
  code.histograms[0].l = 0;
  code.histograms[0].lengths.assign(256, 8);
  WriteTestCodeHeader(code, &bits);
  std::vector<TestSymbol> symbols;
  for (uint8_t byte : encoded) symbols.push_back(ValueSymbol(code, 0, byte));
  WriteTestSymbols(code, symbols, {}, &bits);
  return true;
}

// The stream of AppendTestIccStream on its own, padded to a byte.
inline std::vector<uint8_t> WriteTestIccStream(const std::vector<uint8_t>& encoded) {
  BitBuilder bits;
  if (!AppendTestIccStream(encoded, &bits)) return {};
  bits.ZeroPadToByte();
  return bits.bytes();
}

// Feeds `stream` in prefixes growing by `step` bytes, reading the stream again
// from its start each time with the same reader object. The profile, or
// nothing (after a line on stderr) when a read fails, the whole stream still
// asks for more input or a cut one says it needs more than the stream has.
inline std::vector<uint8_t> DecodeIccStreamInPieces(const VogMemoryManager* manager,
                                                    const std::vector<uint8_t>& stream,
                                                    size_t step) {
  IccStreamReader icc_reader(manager);
  PaddedBytes icc(manager);
  step = std::max<size_t>(step, 1);
  for (size_t available = std::min(step, stream.size());;
       available = std::min(available + step, stream.size())) {
    const std::vector<uint8_t> prefix(stream.begin(), stream.begin() + available);
    BitReader reader(prefix.data(), prefix.size());
    Status status = icc_reader.Init(&reader);
    if (status.ok()) status = icc_reader.Process(&reader, &icc);
    reader.Close().IgnoreError();
    if (status.ok()) return std::vector<uint8_t>(icc.begin(), icc.end());
    // The bits the reader says the profile needs at least are in the stream.
    if (status.IsInputExhausted() && icc_reader.BitsToCompleteAtLeast() > stream.size() * 8) {
      fprintf(stderr, "ICC stream: %llu bits needed of %zu bytes\n",
              static_cast<unsigned long long>(icc_reader.BitsToCompleteAtLeast()), stream.size());
      return {};
    }
    if (!status.IsInputExhausted() || available == stream.size()) {
      fprintf(stderr, "ICC stream: status %d with %zu of %zu bytes\n",
              static_cast<int>(status.code()), available, stream.size());
      return {};
    }
  }
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_ICC_TEST_STREAM_H_
