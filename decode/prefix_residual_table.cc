// SPDX-License-Identifier: BSD-3-Clause
// Filling the one-lookup residual table of a prefix-coded histogram.
#include "decode/prefix_residual_table.h"

#include "core/zigzag.h"

namespace vog {
namespace {

// The bits of one table index followed by zeros, as the code's reader sees
// them, counting what it takes.
class WindowBits {
 public:
  explicit WindowBits(uint64_t bits) : bits_(bits) {}
  uint64_t PeekFull() const { return bits_; }
  void Consume(size_t n) {
    bits_ >>= n;
    taken_ += n;
  }
  size_t taken() const { return taken_; }

 private:
  uint64_t bits_;
  size_t taken_ = 0;
};

}  // namespace

void BuildPrefixResidualTable(const PrefixCodeTable& code, const HybridIntegerConfig& config,
                              uint32_t min_lz77_symbol, PrefixResidualTable* table) {
  constexpr uint32_t kBits = PrefixResidualTable::kBits;
  const PrefixCodeEntry* entries = code.entries.data();
  if (code.entries.size() < kPrefixRootSize) {
    // No table to read from: every read goes to the symbol reader.
    for (uint32_t& entry : table->entries) entry = 0;
    return;
  }
  for (uint32_t index = 0; index < PrefixResidualTable::kSize; ++index) {
    WindowBits window(index);
    const uint32_t token = PrefixCodeTable::ReadSymbol(entries, &window);
    uint32_t entry = 0;
    // A code longer than the window decoded from the zeros above it.
    if (window.taken() <= kBits && token < min_lz77_symbol) {
      const uint32_t raw_bits = HybridIntegerRawBitCount(config, token);
      const size_t total = window.taken() + raw_bits;
      if (total <= kBits) {
        const uint32_t raw = static_cast<uint32_t>(window.PeekFull() & ((uint64_t{1} << raw_bits) - 1));
        const int32_t residual = UnpackSigned(HybridIntegerFromToken(config, token, raw));
        if (residual >= PrefixResidualTable::kMinResidual &&
            residual <= PrefixResidualTable::kMaxResidual) {
          entry = (static_cast<uint32_t>(residual) << 8) | PrefixResidualTable::kWhole |
                  static_cast<uint32_t>(total);
        }
      }
    }
    table->entries[index] = entry;
  }
}

}  // namespace vog
