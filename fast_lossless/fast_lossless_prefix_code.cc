// SPDX-License-Identifier: BSD-3-Clause
// Length-limited prefix codes of the fast lossless encoder.
#include "fast_lossless/fast_lossless_prefix_code.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace vog {
namespace {

// Per position of the level-1 alphabet (raw symbols, then the escape).
struct LengthLimits {
  // A minimum of 0 sets no lower bound; FastLosslessCodeLengths raises it to 1.
  uint8_t min[20];
  uint8_t max[20];
  size_t positions;
};

// The last position's limits are meant for the escape, but the escape sits right after the last
// used raw symbol. With fewer raw symbols it therefore takes the limits of a raw position: at
// kUpTo8 with 10 raw symbols it is limited to 7 bits, with 11 to 10 bits.
LengthLimits LimitsOf(FastLosslessDepthClass depth_class) {
  LengthLimits limits{};
  switch (depth_class) {
    case FastLosslessDepthClass::kUpTo8:
      limits.positions = 12;
      for (size_t i = 0; i < 12; ++i) limits.max[i] = i < 11 ? 7 : 10;
      break;
    case FastLosslessDepthClass::kUpTo13:
      limits.positions = 17;
      for (size_t i = 0; i < 17; ++i) limits.max[i] = i < 16 ? 8 : 10;
      break;
    case FastLosslessDepthClass::k14:
      limits.positions = 18;
      for (size_t i = 0; i < 18; ++i) {
        // Positions 15 and 16 are held at exactly 8 bits. Two 8-bit codes fill the space of one
        // 7-bit code, so they must come in pairs for the shorter codes to complete the rest.
        limits.min[i] = i < 15 ? 0 : i < 17 ? 8 : 7;
        limits.max[i] = i < 15 ? 7 : i < 17 ? 8 : 10;
      }
      break;
    case FastLosslessDepthClass::kAbove14:
      limits.positions = 20;
      for (size_t i = 0; i < 20; ++i) {
        // Here six positions, 13 to 18, are fixed at 8 bits, again an even number.
        limits.min[i] = i < 13 ? 0 : i < 19 ? 8 : 7;
        limits.max[i] = i < 13 ? 7 : i < 19 ? 8 : 10;
      }
      break;
  }
  return limits;
}

// The tail of ones gives rare tokens a code even when sampling never met them.
constexpr uint64_t kRawBase[kFastLosslessRawSymbols] = {3843, 852, 1270, 1214, 1014, 727, 481,
                                                        300,  159, 51,   5,    1,    1,   1,
                                                        1,    1,   1,    1,    1};
constexpr uint64_t kRunBase[kFastLosslessRunSymbols] = {
    29, 27, 25, 23, 21, 21, 19, 18, 21, 17, 16, 15, 15, 14, 13, 13, 137,
    98, 61, 34, 1,  1,  1,  1,  1,  1,  1,  1,  0,  0,  0,  0,  0};

// Puts the code's first bit lowest, where a writer that fills from the low end emits it first: 110
// becomes 011.
uint32_t ReverseBits(uint32_t code, uint32_t length) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < length; ++i) out |= ((code >> i) & 1) << (length - 1 - i);
  return out;
}

}  // namespace

// Dynamic programming over code space: cell (s, k) holds the fewest total bits with which the
// first s used symbols fill exactly k of the 2^p units. A second pass walks back from the full
// space to recover the lengths.
Status FastLosslessCodeLengths(const uint64_t* counts, size_t n, const uint8_t* min_lengths,
                               const uint8_t* max_lengths, uint8_t* lengths) {
  std::vector<size_t> used;
  for (size_t i = 0; i < n; ++i) {
    lengths[i] = 0;
    if (counts[i] != 0) used.push_back(i);
  }
  if (used.empty()) return STATUS_OK;
  if (used.size() == 1) {
    // A single symbol costs no bits at all in a complete code of one entry;
    // the format still needs one length, the smallest allowed.
    lengths[used[0]] = std::max<uint8_t>(1, min_lengths[used[0]]);
    return STATUS_OK;
  }
  uint32_t smallest_min = 255, largest_max = 0;
  uint64_t total = 0;
  for (size_t i : used) {
    smallest_min = std::min<uint32_t>(smallest_min, std::max<uint8_t>(1, min_lengths[i]));
    largest_max = std::max<uint32_t>(largest_max, max_lengths[i]);
    total += counts[i];
  }
  if (largest_max < smallest_min || largest_max > 16) {
    return VOG_FAILURE("code length limits %u..%u", smallest_min, largest_max);
  }
  // With a smallest minimum of 1, p is the largest maximum, and a code of b bits takes 2^(p - b)
  // units. At p = 3 there are 8 units, and lengths 2, 2, 3, 3, 3, 3 take 2 + 2 + 1 + 1 + 1 + 1 =
  // 8.
  const uint32_t p = largest_max - smallest_min + 1;
  const size_t units = size_t{1} << p;
  const size_t count = used.size();
  const uint64_t infinity = std::numeric_limits<uint64_t>::max();
  std::vector<uint64_t> cost((count + 1) * (units + 1), infinity);
  auto at = [&](size_t s, size_t k) -> uint64_t& { return cost[s * (units + 1) + k]; };
  at(0, 0) = 0;
  (void)total;
  for (size_t s = 0; s < count; ++s) {
    const size_t sym = used[s];
    const uint32_t lo = std::max<uint8_t>(1, min_lengths[sym]);
    const uint32_t hi = max_lengths[sym];
    // The bound b <= p keeps the shift below from going negative.
    for (uint32_t b = lo; b <= hi && b <= p; ++b) {
      const size_t step = size_t{1} << (p - b);
      const uint64_t add = counts[sym] * b;
      for (size_t k = 0; k + step <= units; ++k) {
        const uint64_t c = at(s, k);
        // Unreachable cells must be skipped, since adding to the infinity value would wrap round
        // to a small cost.
        if (c == infinity) continue;
        uint64_t& target = at(s + 1, k + step);
        if (c + add < target) target = c + add;
      }
    }
  }
  // Only a completely filled space counts. Three symbols limited to 1 bit need 3 units where there
  // are 2, and end here.
  if (at(count, units) == infinity) return VOG_FAILURE("no complete code within the limits");
  size_t k = units;
  for (size_t s = count; s-- > 0;) {
    const size_t sym = used[s];
    const uint32_t lo = std::max<uint8_t>(1, min_lengths[sym]);
    const uint32_t hi = max_lengths[sym];
    bool found = false;
    // The choices were not stored, so each is found again as the length whose cost matches
    // exactly. Trying short lengths first settles ties in favour of the shorter code.
    for (uint32_t b = lo; b <= hi && b <= p; ++b) {
      const size_t step = size_t{1} << (p - b);
      if (step > k) continue;
      const uint64_t prev = at(s, k - step);
      if (prev != infinity && at(s + 1, k) == prev + counts[sym] * b) {
        lengths[sym] = static_cast<uint8_t>(b);
        k -= step;
        found = true;
        break;
      }
    }
    VOG_ENSURE(found);
  }
  VOG_ENSURE(k == 0);
  return STATUS_OK;
}

// Raw and run symbols share one code space. Among equal lengths the raw symbols take the lower
// codes, so the two assignment loops must keep their order.
void FastLosslessCanonicalCodes(const uint8_t* raw_lengths, uint8_t* raw_codes, size_t raw_count,
                                const uint8_t* run_lengths, uint16_t* run_codes,
                                size_t run_count) {
  uint32_t length_count[17] = {};
  for (size_t i = 0; i < raw_count; ++i) ++length_count[raw_lengths[i]];
  for (size_t i = 0; i < run_count; ++i) ++length_count[run_lengths[i]];
  // Unused symbols were counted under length 0 and would otherwise shift every first code.
  length_count[0] = 0;
  uint32_t next[17] = {};
  uint32_t code = 0;
  for (uint32_t len = 1; len <= 16; ++len) {
    // The first code of a length follows the last one of the length before, extended by a zero
    // bit. Three codes of 2 bits and two of 3 give first codes 0 and (0 + 3) << 1 = 6, binary 110.
    code = (code + length_count[len - 1]) << 1;
    next[len] = code;
  }
  // The whole arrays are cleared whatever the counts passed, so both must have their full size.
  for (size_t i = 0; i < kFastLosslessRawSymbols; ++i) raw_codes[i] = 0;
  for (size_t i = 0; i < kFastLosslessRunSymbols; ++i) run_codes[i] = 0;
  for (size_t i = 0; i < raw_count; ++i) {
    const uint32_t len = raw_lengths[i];
    if (len != 0) raw_codes[i] = static_cast<uint8_t>(ReverseBits(next[len]++, len));
  }
  for (size_t i = 0; i < run_count; ++i) {
    const uint32_t len = run_lengths[i];
    if (len != 0) run_codes[i] = static_cast<uint16_t>(ReverseBits(next[len]++, len));
  }
}

void FastLosslessAddBaseCounts(uint32_t bits, bool palette, size_t channels, uint64_t* raw,
                               uint64_t* runs) {
  for (size_t i = 0; i < kFastLosslessRawSymbols; ++i) {
    uint64_t base = kRawBase[i];
    // At 8 bits, tokens 0 to 10 can keep a base count. Sampled counts above that are left in
    // place.
    if (i >= bits + 3) base = 0;
    // Grey frames take no token bits + 2, except at 15 bits: there the 8-bit
    // codes of tokens 13 to 16 and the escape would be five, an odd number,
    // and no complete code with the 7-bit limit below them exists.
    if (i == bits + 2 && !palette && channels < 3 && bits != 15) base = 0;
    // The largest base, 3843, weighs about as much as 15 samples, while a base of 1 is soon
    // outweighed.
    raw[i] = raw[i] * 256 + base;
  }
  for (size_t i = 0; i < kFastLosslessRunSymbols; ++i) runs[i] = runs[i] * 256 + kRunBase[i];
}

// Works in two levels: first the raw symbols compete with one escape that stands for all runs,
// then the escape's share is divided among the run symbols. A run symbol's length is the sum of
// both levels, so an escape of 7 bits and a second-level length of 3 give 10.
Status BuildFastLosslessPrefixCode(FastLosslessDepthClass depth_class, const uint64_t* raw,
                                   const uint64_t* runs, FastLosslessPrefixCode* code) {
  *code = FastLosslessPrefixCode();
  const LengthLimits limits = LimitsOf(depth_class);
  size_t m = 0;
  for (size_t i = 0; i < kFastLosslessRawSymbols; ++i) {
    // Ends at the highest used symbol; unused ones below it stay inside the range with length 0.
    if (raw[i] != 0) m = i + 1;
  }
  if (m + 1 > limits.positions) {
    return VOG_FAILURE("%zu raw symbols do not fit the depth class", m);
  }
  uint64_t level1[21];
  for (size_t i = 0; i < m; ++i) level1[i] = raw[i];
  uint64_t escape = 0;
  for (size_t i = 0; i < kFastLosslessRunSymbols; ++i) escape += runs[i];
  level1[m] = escape;
  uint8_t lengths1[21];
  VOG_RETURN_IF_ERROR(
      FastLosslessCodeLengths(level1, m + 1, limits.min, limits.max, lengths1));
  for (size_t i = 0; i < m; ++i) code->raw_lengths[i] = lengths1[i];
  const uint8_t escape_length = lengths1[m];
  size_t q = 0;
  for (size_t i = 0; i < kFastLosslessRunSymbols; ++i) {
    if (runs[i] != 0) q = i + 1;
  }
  uint8_t min2[kFastLosslessRunSymbols] = {};
  uint8_t max2[kFastLosslessRunSymbols];
  for (size_t i = 0; i < kFastLosslessRunSymbols; ++i) {
    // Whatever the escape uses is taken off here, so that the sum stays within 15 bits.
    max2[i] = static_cast<uint8_t>(15 - escape_length);
  }
  uint8_t lengths2[kFastLosslessRunSymbols] = {};
  VOG_RETURN_IF_ERROR(FastLosslessCodeLengths(runs, q, min2, max2, lengths2));
  for (size_t i = 0; i < kFastLosslessRunSymbols; ++i) {
    // An unused run symbol must stay at 0; adding the escape length would give it a code.
    code->run_lengths[i] =
        lengths2[i] == 0 ? 0 : static_cast<uint8_t>(escape_length + lengths2[i]);
  }
  FastLosslessCanonicalCodes(code->raw_lengths, code->raw_codes, m, code->run_lengths,
                             code->run_codes, kFastLosslessRunSymbols);
  // Runs of 8 to 39 are joined in advance, lowest bits first: raw symbol 0, run symbol, extra
  // bits. For u = 20 that is symbol 16 with 4 extra bits of value 4. FastLosslessWriteZeroRun
  // builds longer runs in the same layout, so the two must change together.
  for (uint32_t u = 0; u < kFastLosslessRunCache; ++u) {
    uint32_t s, k, x;
    ZeroRunSymbol(u, &s, &k, &x);
    const uint32_t l0 = code->raw_lengths[0];
    code->run_cache_lengths[u] = static_cast<uint8_t>(code->run_lengths[s] + k + l0);
    code->run_cache_codes[u] = code->raw_codes[0] | (uint64_t{code->run_codes[s]} << l0) |
                               (uint64_t{x} << (l0 + code->run_lengths[s]));
  }
  code->num_raw = m;
  return STATUS_OK;
}

}  // namespace vog
