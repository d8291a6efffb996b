// SPDX-License-Identifier: BSD-3-Clause
// A small, independent writer of entropy-coded streams for tests: bit
// builder, prefix codes from code lengths, ANS distributions in the flat and
// exact full forms, and an rANS token writer. It follows the stream layout
// field by field and shares no code with the readers under test.
#ifndef TESTING_ENTROPY_TEST_WRITER_H_
#define TESTING_ENTROPY_TEST_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

namespace vog {
namespace testing {

// Least-significant-bit-first bit sink.
class BitBuilder {
 public:
  void Bits(size_t n, uint64_t value) {
    for (size_t i = 0; i < n; ++i) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << (bits_ % 8));
      ++bits_;
    }
  }
  // Bits given in reading order as a string of '0' and '1'.
  void Pattern(const char* pattern) {
    for (; *pattern; ++pattern) {
      if (*pattern == '0' || *pattern == '1') Bits(1, *pattern == '1');
    }
  }
  void ZeroPadToByte() {
    while (bits_ % 8 != 0) Bits(1, 0);
  }
  size_t bits() const { return bits_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

inline void WriteVarU8(uint32_t v, BitBuilder* out) {
  if (v == 0) {
    out->Bits(1, 0);
    return;
  }
  uint32_t n = 0;
  while ((v >> (n + 1)) != 0) ++n;
  out->Bits(1, 1);
  out->Bits(3, n);
  out->Bits(n, v - (1u << n));
}

inline uint32_t FieldBits(uint32_t max) {
  uint32_t bits = 0;
  while ((1u << bits) <= max) ++bits;
  return bits;
}

inline void WriteConfig(uint32_t log_alpha_size, uint32_t e, uint32_t m, uint32_t l,
                        BitBuilder* out) {
  out->Bits(FieldBits(log_alpha_size), e);
  if (e == log_alpha_size) return;
  out->Bits(FieldBits(e), m);
  out->Bits(FieldBits(e - m), l);
}

// Splits a value into token, raw bit count and raw bits (reference form).
struct TestToken {
  uint32_t token;
  uint32_t nbits;
  uint32_t bits;
};
inline TestToken SplitValue(uint32_t e, uint32_t m, uint32_t l, uint32_t v) {
  if (v < (1u << e)) return {v, 0, 0};
  uint32_t n = 31;
  while (((v >> n) & 1) == 0) --n;
  const uint32_t r = v - (1u << n);
  TestToken t;
  t.token = (1u << e) + ((n - e) << (m + l)) + ((r >> (n - m)) << l) + (r & ((1u << l) - 1));
  t.nbits = n - m - l;
  t.bits = (v >> l) & ((1u << t.nbits) - 1);
  return t;
}

// Canonical prefix code of `lengths` (a complete code): per symbol the code
// in reading order (first bit in bit 0).
inline std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  std::vector<uint32_t> codes(lengths.size(), 0);
  uint32_t code = 0;
  for (uint32_t len = 1; len <= 15; ++len, code <<= 1) {
    for (size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] != len) continue;
      uint32_t reversed = 0;
      for (uint32_t i = 0; i < len; ++i) reversed |= ((code >> i) & 1) << (len - 1 - i);
      codes[s] = reversed;
      ++code;
    }
  }
  return codes;
}

// A complex prefix code whose code-length code gives the 16 literal lengths
// 4 bits each, followed by the literal lengths up to the last non-zero one.
inline void WriteComplexPrefixCode(const std::vector<uint8_t>& lengths, BitBuilder* out) {
  out->Bits(2, 0);  // no code-length-code entries skipped
  const uint8_t order[18] = {1, 2, 3, 4, 0, 5, 17, 6, 16, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  for (uint8_t symbol : order) {
    // Length 4 is "01" read from the right (first bit 1), length 0 is "00".
    out->Bits(2, symbol < 16 ? 1 : 0);
  }
  size_t last = 0;
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) last = s;
  }
  for (size_t s = 0; s <= last; ++s) {
    // Symbol k of a code of 16 codes of length 4 is code k, first bit the
    // most significant.
    const uint32_t k = lengths[s];
    uint32_t reversed = 0;
    for (uint32_t i = 0; i < 4; ++i) reversed |= ((k >> i) & 1) << (3 - i);
    out->Bits(4, reversed);
  }
}

// A complete code of `num_used` codes (2 or more) of at most 15 bits over an
// alphabet of `alphabet_size`, from a seeded split of the code space.
template <typename Rng>
std::vector<uint8_t> RandomCompleteLengths(size_t alphabet_size, size_t num_used, Rng& rng) {
  std::vector<uint8_t> leaves = {0};
  while (leaves.size() < num_used) {
    const size_t i = rng() % leaves.size();
    if (leaves[i] >= 15) continue;
    ++leaves[i];
    leaves.push_back(leaves[i]);
  }
  std::vector<uint8_t> lengths(alphabet_size, 0);
  std::vector<size_t> symbols(alphabet_size);
  for (size_t s = 0; s < alphabet_size; ++s) symbols[s] = s;
  for (size_t s = alphabet_size; s > 1; --s) std::swap(symbols[s - 1], symbols[rng() % s]);
  for (size_t i = 0; i < leaves.size(); ++i) lengths[symbols[i]] = leaves[i];
  return lengths;
}

// ANS distribution in the full form with shift 13 (every count exact).
// `counts` sum to 4096, have 3..256 entries and more than one non-zero.
inline void WriteExactAnsCounts(const std::vector<int32_t>& counts, BitBuilder* out) {
  out->Bits(1, 0);  // not simple
  out->Bits(1, 0);  // not flat
  out->Pattern("111");
  out->Bits(3, 6);  // shift code 8 + 6 = 14: shift 13
  WriteVarU8(static_cast<uint32_t>(counts.size() - 3), out);
  const uint8_t code_length[14] = {5, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 6, 7, 7};
  const uint8_t code_bits[14] = {17, 11, 15, 3, 9, 7, 4, 2, 5, 6, 0, 33, 1, 65};
  std::vector<uint32_t> log_counts(counts.size());
  size_t omitted = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    uint32_t c = 0;
    while (c < 13 && (1 << c) <= counts[i]) ++c;
    log_counts[i] = c;
    if (c > log_counts[omitted]) omitted = i;
  }
  for (uint32_t c : log_counts) out->Bits(code_length[c], code_bits[c]);
  for (size_t i = 0; i < counts.size(); ++i) {
    const uint32_t c = log_counts[i];
    if (i == omitted || c < 2) continue;
    out->Bits(c - 1, static_cast<uint32_t>(counts[i]) - (1u << (c - 1)));
  }
}

// The rANS token writer: symbols are encoded in reverse with the slot map of
// the decoder's alias tables (slot[s][offset] = state position), and the
// stream is assembled in decoding order.
struct AnsTestToken {
  size_t histogram;
  uint32_t symbol;
  uint32_t freq;
  // State position of each offset of this symbol, as the decoder maps it.
  const std::vector<uint32_t>* slots;
  uint32_t nbits;
  uint32_t bits;
};
inline void WriteAnsTokens(const std::vector<AnsTestToken>& tokens, BitBuilder* out) {
  uint32_t state = 0x130000;
  std::vector<int64_t> chunks(tokens.size(), -1);
  for (size_t i = tokens.size(); i-- > 0;) {
    const AnsTestToken& t = tokens[i];
    if ((uint64_t{state} >> 20) >= t.freq) {
      chunks[i] = state & 0xFFFF;
      state >>= 16;
    }
    state = ((state / t.freq) << 12) | (*t.slots)[state % t.freq];
  }
  out->Bits(32, state);
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (chunks[i] >= 0) out->Bits(16, static_cast<uint64_t>(chunks[i]));
    out->Bits(tokens[i].nbits, tokens[i].bits);
  }
}

// A whole entropy-code header as tests describe it.
struct TestHistogram {
  uint32_t e = 4, m = 2, l = 0;  // hybrid-integer configuration
  // Prefix codes: code lengths of a complete code, or one non-zero length
  // for a one-symbol code; the alphabet is lengths.size().
  std::vector<uint8_t> lengths;
  // ANS: counts summing to 4096.
  std::vector<int32_t> counts;
};
struct TestCode {
  bool lz77 = false;
  // U32 selector and extra value of min_symbol (224, 512, 4096, 8 + 15 bits)
  // and min_length (3, 4, 5 + 2 bits, 9 + 8 bits).
  uint32_t min_symbol_selector = 0, min_symbol_extra = 0;
  uint32_t min_length_selector = 0, min_length_extra = 0;
  uint32_t length_e = 0, length_m = 0, length_l = 0;
  // One entry per context, the distance context included; written as a
  // simple context map when longer than 1.
  std::vector<uint8_t> context_map = {0};
  bool prefix = true;
  uint32_t log_alpha_size = 8;  // ANS only
  std::vector<TestHistogram> histograms;

  uint32_t MinSymbol() const {
    const uint32_t values[4] = {224, 512, 4096, 8 + min_symbol_extra};
    return values[min_symbol_selector];
  }
  uint32_t MinLength() const {
    const uint32_t values[4] = {3, 4, 5 + min_length_extra, 9 + min_length_extra};
    return values[min_length_selector];
  }
};

inline void WriteTestCodeHeader(const TestCode& code, BitBuilder* out) {
  out->Bits(1, code.lz77);
  if (code.lz77) {
    out->Bits(2, code.min_symbol_selector);
    if (code.min_symbol_selector == 3) out->Bits(15, code.min_symbol_extra);
    out->Bits(2, code.min_length_selector);
    if (code.min_length_selector == 2) out->Bits(2, code.min_length_extra);
    if (code.min_length_selector == 3) out->Bits(8, code.min_length_extra);
    WriteConfig(8, code.length_e, code.length_m, code.length_l, out);
  }
  if (code.context_map.size() > 1) {
    uint32_t largest = 0;
    for (uint8_t h : code.context_map) largest = std::max<uint32_t>(largest, h);
    const uint32_t bits = FieldBits(largest);
    out->Bits(1, 1);  // simple
    out->Bits(2, bits);
    for (uint8_t h : code.context_map) out->Bits(bits, h);
  }
  out->Bits(1, code.prefix);
  if (!code.prefix) out->Bits(2, code.log_alpha_size - 5);
  const uint32_t log_alpha_size = code.prefix ? 15 : code.log_alpha_size;
  for (const TestHistogram& h : code.histograms) WriteConfig(log_alpha_size, h.e, h.m, h.l, out);
  if (code.prefix) {
    for (const TestHistogram& h : code.histograms) {
      const uint32_t count = static_cast<uint32_t>(h.lengths.size());
      if (count == 1) {
        out->Bits(1, 0);
      } else if (count == 2) {
        out->Bits(1, 1);
        out->Bits(4, 0);
      } else {
        uint32_t n = 0;
        while ((2u << n) <= count - 1) ++n;
        out->Bits(1, 1);
        out->Bits(4, n);
        out->Bits(n, count - 1 - (1u << n));
      }
    }
    for (const TestHistogram& h : code.histograms) {
      if (h.lengths.size() < 2) continue;
      size_t used = 0, symbol = 0;
      for (size_t s = 0; s < h.lengths.size(); ++s) {
        if (h.lengths[s] != 0) ++used, symbol = s;
      }
      if (used == 1) {
        out->Bits(2, 1);  // simple, one symbol
        out->Bits(2, 0);
        out->Bits(FieldBits(static_cast<uint32_t>(h.lengths.size() - 1)), symbol);
      } else {
        WriteComplexPrefixCode(h.lengths, out);
      }
    }
  } else {
    for (const TestHistogram& h : code.histograms) {
      size_t used = 0, symbol = 0;
      for (size_t s = 0; s < h.counts.size(); ++s) {
        if (h.counts[s] != 0) ++used, symbol = s;
      }
      if (used == 1) {
        out->Bits(2, 1);  // simple, one symbol
        WriteVarU8(static_cast<uint32_t>(symbol), out);
      } else {
        std::vector<int32_t> counts = h.counts;
        if (counts.size() < 3) counts.resize(3, 0);
        WriteExactAnsCounts(counts, out);
      }
    }
  }
}

// One token in decoding order: its histogram, symbol and raw bits.
struct TestSymbol {
  size_t histogram;
  uint32_t token;
  uint32_t nbits;
  uint32_t bits;
};

// Value `v` of histogram `h` as a token of that histogram's configuration.
inline TestSymbol ValueSymbol(const TestCode& code, size_t h, uint32_t v) {
  const TestHistogram& hist = code.histograms[h];
  const TestToken t = SplitValue(hist.e, hist.m, hist.l, v);
  return {h, t.token, t.nbits, t.bits};
}
// An LZ77 copy of `length` (>= min length) in histogram `h` whose distance
// symbol is `distance_symbol`: two tokens.
inline void AppendCopy(const TestCode& code, size_t h, uint32_t length, uint32_t distance_symbol,
                       std::vector<TestSymbol>* out) {
  const TestToken t =
      SplitValue(code.length_e, code.length_m, code.length_l, length - code.MinLength());
  out->push_back({h, code.MinSymbol() + t.token, t.nbits, t.bits});
  out->push_back(ValueSymbol(code, code.context_map.back(), distance_symbol));
}

// Writes the symbols with the codes of `code` (the decoder's alias tables
// for ANS come from `slot_maps`: per histogram and symbol, the state
// position of each offset).
inline void WriteTestSymbols(const TestCode& code, const std::vector<TestSymbol>& symbols,
                             const std::vector<std::vector<std::vector<uint32_t>>>& slot_maps,
                             BitBuilder* out) {
  if (code.prefix) {
    std::vector<std::vector<uint32_t>> codes;
    for (const TestHistogram& h : code.histograms) codes.push_back(CanonicalCodes(h.lengths));
    for (const TestSymbol& s : symbols) {
      const TestHistogram& h = code.histograms[s.histogram];
      size_t used = 0;
      for (uint8_t l : h.lengths) used += l != 0;
      if (used > 1) out->Bits(h.lengths[s.token], codes[s.histogram][s.token]);
      out->Bits(s.nbits, s.bits);
    }
    return;
  }
  std::vector<AnsTestToken> tokens;
  for (const TestSymbol& s : symbols) {
    const std::vector<int32_t>& counts = code.histograms[s.histogram].counts;
    tokens.push_back({s.histogram, s.token, static_cast<uint32_t>(counts[s.token]),
                      &slot_maps[s.histogram][s.token], s.nbits, s.bits});
  }
  WriteAnsTokens(tokens, out);
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_ENTROPY_TEST_WRITER_H_
