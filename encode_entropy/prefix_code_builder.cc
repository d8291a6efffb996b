// SPDX-License-Identifier: BSD-3-Clause
// Length-limited prefix codes and their bitstream description.
#include "encode_entropy/prefix_code_builder.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace vog {
namespace {

// Builds length-limited Huffman codes from symbol counts and writes the description a decoder
// needs to rebuild them. Counts go through a merge tree to code lengths, then to canonical bit
// patterns. Up to four used symbols are listed directly; with more, the lengths are run-length
// coded and sent with a second, smaller prefix code made by the same two construction steps.
// Callers pass zeroed output arrays, since absent symbols are skipped rather than cleared. The
// BitWriter overloads wrap their writer in a counting one and share its path.
struct TreeNode {
  uint32_t total;
  int32_t left;   // -1 for a leaf
  int32_t right;  // the symbol of a leaf
};

// Marks an empty slot in the merge; parent sums are capped one below it so that they can't be
// mistaken for one.
constexpr uint32_t kSentinel = std::numeric_limits<uint32_t>::max();

// Writes code-length-code length `length` (0..5) with the fixed code, found
// as the first 4-bit window of the reader's table that decodes to it.
void WriteCodeLengthLength(uint8_t length, CountingBitWriter* writer) {
  for (uint32_t window = 0; window < 16; ++window) {
    if (kCodeLengthPrefixValue[window] != length) continue;
    const uint32_t n = kCodeLengthPrefixLength[window];
    // The window may also hold bits that follow the code, so only its low n bits are written.
    writer->Write(n, window & ((1u << n) - 1));
    return;
  }
}

// Number of bits needed to hold v: 0 gives 0, 5 gives 3.
size_t BitLength(size_t v) {
  size_t n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// Emits r (the run left after any single copies) copies of `value`: up to
// two literally, else with repeat code `repeat_symbol`, whose extra bits
// (2 for code 16, 3 for code 17) hold the count in base 4 or 8, most
// significant digit first.
void AddRun(uint8_t value, size_t r, uint8_t repeat_symbol, size_t* count, uint8_t* symbols,
            uint8_t* extra) {
  if (r < 3) {
    for (size_t i = 0; i < r; ++i) {
      symbols[*count] = value;
      extra[*count] = 0;
      ++*count;
    }
    return;
  }
  const size_t base = repeat_symbol == 16 ? 4 : 8;
  const size_t start = *count;
  r -= 3;
  for (;;) {
    symbols[*count] = repeat_symbol;
    extra[*count] = static_cast<uint8_t>(r & (base - 1));
    ++*count;
    if (r < base) break;
    // The minus 1 is there because a further repeat code already implies a larger count. A run of
    // 20 with code 16 starts as 17, gives digit 1, then 17 / 4 - 1 = 3 gives digit 3; reversed, 3
    // then 1 reads back as 6, then (6 - 2) * 4 + 3 + 1 = 20.
    r = r / base - 1;
  }
  std::reverse(symbols + start, symbols + *count);
  std::reverse(extra + start, extra + *count);
}

void AddSingle(uint8_t value, size_t* count, uint8_t* symbols, uint8_t* extra) {
  symbols[*count] = value;
  extra[*count] = 0;
  ++*count;
}

// Emits `value` r times after `previous`: a changed value is sent once
// first; a remaining run of 7 sends one more literally (repeat code 16 has
// no cheap form for it).
void AddRepeatedLength(uint8_t previous, uint8_t value, size_t r, size_t* count,
                       uint8_t* symbols, uint8_t* extra) {
  if (value != previous) {
    AddSingle(value, count, symbols, extra);
    --r;
  }
  // Seven copies would take two repeat codes, while six fit in one with extra value 3.
  if (r == 7) {
    AddSingle(value, count, symbols, extra);
    --r;
  }
  AddRun(value, r, 16, count, symbols, extra);
}

// Emits r zeros; a run of 11 sends one zero literally first.
void AddRepeatedZeros(size_t r, size_t* count, uint8_t* symbols, uint8_t* extra) {
  // As above for code 17: eleven zeros need two repeat codes, ten fit in one with extra value 7.
  if (r == 11) {
    AddSingle(0, count, symbols, extra);
    --r;
  }
  AddRun(0, r, 17, count, symbols, extra);
}

// One attempt with the given count floor; returns the largest depth.
uint32_t BuildTreeDepths(const uint32_t* counts, size_t n, uint32_t count_floor,
                         std::vector<TreeNode>* nodes, uint8_t* depths) {
  nodes->clear();
  // Going backwards puts the higher symbol first among equal totals, an order the stable sort
  // keeps.
  for (size_t s = n; s-- > 0;) {
    if (counts[s] == 0) continue;
    nodes->push_back({std::max(counts[s], count_floor - 1), -1, static_cast<int32_t>(s)});
  }
  const size_t leaves = nodes->size();
  if (leaves == 1) {
    depths[(*nodes)[0].right] = 1;
    return 1;
  }
  std::stable_sort(nodes->begin(), nodes->end(),
                   [](const TreeNode& a, const TreeNode& b) { return a.total < b.total; });
  // Sorted leaves fill [0, leaves), this sentinel ends them, and parents follow from leaves + 1.
  // Parents are created in non-decreasing order of total, so i and j walk two sorted queues and no
  // heap is needed.
  nodes->push_back({kSentinel, -1, -1});
  size_t i = 0;
  size_t j = leaves + 1;
  for (size_t k = 0; k + 1 < leaves; ++k) {
    // Added before the children are picked so that j has a valid slot to read when no finished
    // parent is waiting.
    nodes->push_back({kSentinel, -1, -1});
    int32_t children[2];
    for (int32_t& child : children) {
      // A tie takes the leaf, which keeps the tree shallow. Totals 1, 1, 2 first merge into a
      // parent of 2, then leaf 2 joins that parent, giving depths 2, 2, 1.
      if ((*nodes)[i].total <= (*nodes)[j].total) {
        child = static_cast<int32_t>(i++);
      } else {
        child = static_cast<int32_t>(j++);
      }
    }
    TreeNode& parent = nodes->back();
    // Sums stay below 2^32: counts are clamped by the callers to 32 bits and
    // an overflowing sum only compares as larger, which keeps the tree valid.
    const uint64_t sum = static_cast<uint64_t>((*nodes)[children[0]].total) +
                         (*nodes)[children[1]].total;
    parent.total = static_cast<uint32_t>(std::min<uint64_t>(sum, kSentinel - 1));
    parent.left = children[0];
    parent.right = children[1];
  }
  // Depth-first walk from the root (the last node built).
  uint32_t max_depth = 0;
  std::vector<std::pair<int32_t, uint32_t>> stack;
  stack.push_back({static_cast<int32_t>(nodes->size() - 1), 0});
  while (!stack.empty()) {
    const auto [index, depth] = stack.back();
    stack.pop_back();
    const TreeNode& node = (*nodes)[index];
    if (node.left < 0) {
      // The stored depth is capped to fit a byte, but max_depth is not, so the caller still sees
      // that the limit was exceeded.
      depths[node.right] = static_cast<uint8_t>(std::min<uint32_t>(depth, 255));
      max_depth = std::max(max_depth, depth);
    } else {
      stack.push_back({node.left, depth + 1});
      stack.push_back({node.right, depth + 1});
    }
  }
  return max_depth;
}

}  // namespace

void BuildLengthLimitedCode(const uint32_t* counts, size_t n, uint32_t limit, uint8_t* depths) {
  std::vector<TreeNode> nodes;
  nodes.reserve(2 * n + 1);
  // Raising small counts to a growing floor flattens the tree until it fits. Counts 1, 1, 2, 4
  // with limit 2 first give depth 3; floor 4 turns them into 3, 3, 3, 4 and every depth becomes 2.
  // A retry overwrites the earlier depths, as the same symbols are leaves each time.
  for (uint32_t count_floor = 1;; count_floor *= 2) {
    const uint32_t max_depth = BuildTreeDepths(counts, n, count_floor, &nodes, depths);
    // A floor of 2^31 makes every leaf equal, so the loop ends by then.
    if (max_depth <= limit || count_floor >= (1u << 31)) return;
  }
}

void AssignCanonicalCodes(const uint8_t* depths, size_t n, uint16_t* bits) {
  uint32_t count_per_depth[kPrefixMaxCodeLength + 1] = {};
  for (size_t s = 0; s < n; ++s) {
    if (depths[s] > 0 && depths[s] <= kPrefixMaxCodeLength) ++count_per_depth[depths[s]];
  }
  uint32_t next_code[kPrefixMaxCodeLength + 1] = {};
  for (uint32_t d = 1; d < kPrefixMaxCodeLength; ++d) {
    // The first code of a length follows the last shorter one, extended by a zero bit. Depths 2,
    // 2, 1 give first codes 0 for length 1 and 2 for length 2, so the symbols get 10, 11 and 0.
    next_code[d + 1] = (next_code[d] + count_per_depth[d]) << 1;
  }
  for (size_t s = 0; s < n; ++s) {
    const uint32_t d = depths[s];
    if (d == 0 || d > kPrefixMaxCodeLength) continue;
    const uint32_t code = next_code[d]++;
    uint32_t reversed = 0;
    // The writer sends low bits first, so the code's leading bit has to end up in bit 0.
    for (uint32_t b = 0; b < d; ++b) reversed |= ((code >> b) & 1) << (d - 1 - b);
    bits[s] = static_cast<uint16_t>(reversed);
  }
}

void MakeCodeLengthSymbols(const uint8_t* depths, size_t n, size_t* symbol_count,
                           uint8_t* symbols, uint8_t* extra_bits) {
  *symbol_count = 0;
  // Trailing zeros can go because the reader stops once the lengths fill the code space.
  size_t m = n;
  while (m > 0 && depths[m - 1] == 0) --m;
  if (m == 0) return;
  bool runs_for_nonzero = false;
  bool runs_for_zero = false;
  if (n > 50) {
    // Starting the run counts at 1 sets a small hurdle: a single run of 4 zeros gives 4 > 2 * 2,
    // which fails, while a run of 5 passes.
    size_t total_zero = 0, count_zero = 1, total_nonzero = 0, count_nonzero = 1;
    for (size_t i = 0; i < m;) {
      const uint8_t value = depths[i];
      size_t run = 1;
      while (i + run < m && depths[i + run] == value) ++run;
      if (value == 0 && run > 2) {
        total_zero += run;
        ++count_zero;
      } else if (value != 0 && run > 3) {
        total_nonzero += run;
        ++count_nonzero;
      }
      i += run;
    }
    runs_for_nonzero = total_nonzero > 2 * count_nonzero;
    runs_for_zero = total_zero > 2 * count_zero;
  }
  // The format's initial previous length is 8, so leading 8s may be sent as repeats without a
  // literal. Zeros leave it unchanged, since code 16 repeats the last non-zero length.
  uint8_t previous = 8;
  for (size_t i = 0; i < m;) {
    const uint8_t value = depths[i];
    size_t reps = 1;
    if ((value != 0 && runs_for_nonzero) || (value == 0 && runs_for_zero)) {
      while (i + reps < m && depths[i + reps] == value) ++reps;
    }
    if (value != 0) {
      AddRepeatedLength(previous, value, reps, symbol_count, symbols, extra_bits);
      previous = value;
    } else {
      AddRepeatedZeros(reps, symbol_count, symbols, extra_bits);
    }
    i += reps;
  }
}

void WriteVarU16(uint32_t value, CountingBitWriter* writer) {
  if (value == 0) {
    writer->Write(1, 0);
    return;
  }
  // The value 5 has n = 2: a 1 bit, then 2 in four bits, then 5 - 4 = 1 in two bits. Up to 65535,
  // n is at most 15 and fits its field.
  const size_t n = BitLength(value) - 1;
  writer->Write(1, 1);
  writer->Write(4, n);
  writer->Write(n, value - (1u << n));
}

void WriteVarU16(uint32_t value, BitWriter* writer) {
  CountingBitWriter sink(writer);
  WriteVarU16(value, &sink);
}

Status WritePrefixCode(const uint32_t* counts, size_t n, uint8_t* depths, uint16_t* bits,
                       BitWriter* writer) {
  CountingBitWriter sink(writer);
  return WritePrefixCode(counts, n, depths, bits, &sink);
}

Status WritePrefixCode(const uint32_t* counts, size_t n, uint8_t* depths, uint16_t* bits,
                       CountingBitWriter* writer) {
  size_t used = 0;
  size_t first[4] = {0, 0, 0, 0};
  // Stops at five used symbols, as that is enough to rule out the simple form.
  for (size_t s = 0; s < n && used < 5; ++s) {
    if (counts[s] == 0) continue;
    if (used < 4) first[used] = s;
    ++used;
  }
  const size_t max_bits = n <= 1 ? 0 : BitLength(n - 1);
  if (used <= 1) {
    // Combines the simple-code marker 1 and a symbol count minus one of 0. With no used symbol,
    // first[0] is still 0 and symbol 0 is written.
    writer->Write(4, 1);
    writer->Write(max_bits, first[0]);
    return STATUS_OK;
  }
  BuildLengthLimitedCode(counts, n, kPrefixMaxCodeLength, depths);
  AssignCanonicalCodes(depths, n, bits);
  if (used <= 4) {
    writer->Write(2, 1);
    writer->Write(2, used - 1);
    // The reader derives lengths from list position, so shorter codes must come first.
    for (size_t j = 0; j < used; ++j) {
      for (size_t k = j + 1; k < used; ++k) {
        if (depths[first[k]] < depths[first[j]]) std::swap(first[j], first[k]);
      }
    }
    for (size_t j = 0; j < used; ++j) writer->Write(max_bits, first[j]);
    // Four symbols have two possible shapes, 2, 2, 2, 2 or 1, 2, 3, 3, and the shallowest depth
    // tells them apart.
    if (used == 4) writer->Write(1, depths[first[0]] == 1 ? 1 : 0);
    return STATUS_OK;
  }
  std::vector<uint8_t> symbol_storage(2 * n);
  uint8_t* symbols = symbol_storage.data();
  uint8_t* extra = symbols + n;
  size_t symbol_count = 0;
  MakeCodeLengthSymbols(depths, n, &symbol_count, symbols, extra);
  uint32_t histogram[kNumCodeLengthCodes] = {};
  for (size_t i = 0; i < symbol_count; ++i) {
    if (symbols[i] >= kNumCodeLengthCodes) return VOG_FAILURE("code-length symbol %u", symbols[i]);
    ++histogram[symbols[i]];
  }
  size_t distinct = 0;
  size_t only_symbol = 0;
  for (size_t s = 0; s < kNumCodeLengthCodes; ++s) {
    if (histogram[s] == 0) continue;
    if (distinct == 0) only_symbol = s;
    ++distinct;
  }
  uint8_t cl_depths[kNumCodeLengthCodes] = {};
  uint16_t cl_bits[kNumCodeLengthCodes] = {};
  // The limit is 5 because WriteCodeLengthLength can express lengths only up to that.
  BuildLengthLimitedCode(histogram, kNumCodeLengthCodes, 5, cl_depths);
  AssignCanonicalCodes(cl_depths, kNumCodeLengthCodes, cl_bits);
  size_t to_write = kNumCodeLengthCodes;
  // With a single distinct symbol the lengths never fill the code space, so the reader expects the
  // full list and nothing is trimmed.
  if (distinct > 1) {
    while (to_write > 0 && cl_depths[kCodeLengthCodeOrder[to_write - 1]] == 0) --to_write;
  }
  size_t skip = 0;
  if (cl_depths[kCodeLengthCodeOrder[0]] == 0 && cl_depths[kCodeLengthCodeOrder[1]] == 0) {
    // Skip values are 0, 2 or 3; 1 in this two-bit field marks a simple code.
    skip = cl_depths[kCodeLengthCodeOrder[2]] == 0 ? 3 : 2;
  }
  writer->Write(2, skip);
  for (size_t i = skip; i < to_write; ++i) {
    const uint8_t length = cl_depths[kCodeLengthCodeOrder[i]];
    WriteCodeLengthLength(length, writer);
  }
  // A lone code-length symbol takes no bits in the data below. This has to follow the loop above,
  // which still sends its length as 1.
  if (distinct == 1) cl_depths[only_symbol] = 0;
  for (size_t i = 0; i < symbol_count; ++i) {
    const uint8_t symbol = symbols[i];
    writer->Write(cl_depths[symbol], cl_bits[symbol]);
    if (symbol == 16) writer->Write(2, extra[i]);
    if (symbol == 17) writer->Write(3, extra[i]);
  }
  return STATUS_OK;
}

}  // namespace vog
