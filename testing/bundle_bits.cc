// SPDX-License-Identifier: BSD-3-Clause
// Test helpers for header bundles.
#include "testing/bundle_bits.h"

#include "core/allocator.h"

namespace vog {
namespace testing {

const VogMemoryManager* Heap() {
  static const VogMemoryManager manager = [] {
    VogMemoryManager m;
    InitMemoryManager(&m, nullptr).IgnoreError();
    return m;
  }();
  return &manager;
}

std::vector<uint8_t> BundleBytes(HeaderBundle* bundle, uint64_t* bits) {
  BitWriter writer(Heap());
  *bits = 0;
  if (!WriteBundle(bundle, &writer, 0, nullptr).ok()) return {};
  *bits = writer.BitsWritten();
  return std::vector<uint8_t>(writer.data(), writer.data() + writer.WrittenBytes());
}

std::vector<uint8_t> DepthChannelHeaders(size_t channels, size_t name_length, uint64_t* bits) {
  // A U32 as selector and extra bits: `value` falls in the distribution of
  // selector `selector`, whose extra bits count `n` from `offset`.
  const auto u32 = [](BitWriter* w, uint32_t selector, size_t n, uint32_t value,
                      uint32_t offset) {
    w->Write(2, selector);
    if (n != 0) w->Write(n, value - offset);
  };
  const uint64_t max_bits = 128 + channels * (20 + 8 * uint64_t{name_length});
  return BitStream(
      [&](BitWriter* w) {
        w->Write(8, 0xFF);
        w->Write(8, 0x0A);
        w->Write(1, 1);  // size header: small
        w->Write(5, 0);  // height 8
        w->Write(3, 1);  // ratio 1:1
        w->Write(1, 0);  // image metadata: all_default
        w->Write(1, 0);  // extra_fields
        w->Write(1, 0);  // integer samples
        u32(w, 0, 0, 8, 8);  // Val(8) bits per sample
        w->Write(1, 1);      // modular_16_bit_buffer_sufficient
        // num_extra_channels: Val(0), Val(1), BitsOffset(4, 2), BitsOffset(12, 1).
        const uint32_t n = static_cast<uint32_t>(channels);
        if (n < 2) {
          u32(w, n, 0, n, n);
        } else if (n < 18) {
          u32(w, 2, 4, n, 2);
        } else {
          u32(w, 3, 12, n, 1);
        }
        for (size_t i = 0; i < channels; ++i) {
          w->Write(1, 0);      // all_default
          u32(w, 1, 0, 1, 1);  // type: Val(1), depth
          w->Write(1, 0);      // integer samples
          u32(w, 0, 0, 8, 8);  // Val(8) bits per sample
          u32(w, 0, 0, 0, 0);  // dim_shift Val(0)
          // Name length: Val(0), Bits(4), BitsOffset(5, 16), BitsOffset(10, 48).
          const uint32_t length = static_cast<uint32_t>(name_length);
          if (length == 0) {
            u32(w, 0, 0, 0, 0);
          } else if (length < 16) {
            u32(w, 1, 4, length, 0);
          } else if (length < 48) {
            u32(w, 2, 5, length, 16);
          } else {
            u32(w, 3, 10, length, 48);
          }
          for (size_t j = 0; j < name_length; ++j) w->Write(8, 'a' + j % 26);
        }
        w->Write(1, 1);  // xyb_encoded
        w->Write(1, 1);  // colour encoding: all_default
        w->Write(2, 0);  // no extensions
      },
      bits, max_bits);
}

}  // namespace testing
}  // namespace vog
