// SPDX-License-Identifier: BSD-3-Clause
// Test-side writers of the image-feature streams: integers of numbered
// contexts under one prefix code that takes any 32-bit value, written field
// by field, and rows for calling render stages directly.
#ifndef TESTING_FEATURE_STREAM_WRITER_H_
#define TESTING_FEATURE_STREAM_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "render/render_stage.h"
#include "testing/entropy_test_writer.h"

namespace vog {
namespace testing {

// Every context shares one histogram: configuration (0, 0, 0), so value v is
// token 1 + floor(log2 v) with floor(log2 v) raw bits, and a prefix code of
// 64 six-bit codes.
class FeatureStreamWriter {
 public:
  explicit FeatureStreamWriter(size_t num_contexts) {
    code_.context_map.assign(num_contexts, 0);
    TestHistogram histogram;
    histogram.e = 0;
    histogram.m = 0;
    histogram.l = 0;
    histogram.lengths.assign(64, 6);
    code_.histograms = {histogram};
  }

  void Value(size_t context, uint32_t value) {
    (void)context;  // one histogram for all
    symbols_.push_back(ValueSymbol(code_, 0, value));
  }
  void Signed(size_t context, int32_t value) {
    Value(context, (static_cast<uint32_t>(value) << 1) ^ static_cast<uint32_t>(value >> 31));
  }

  // The code header and the integers, unpadded, as a section holds them.
  void WriteTo(BitBuilder* out) const {
    WriteTestCodeHeader(code_, out);
    WriteTestSymbols(code_, symbols_, {}, out);
  }

  // The code header and the integers, then `tail` (bits after the stream).
  std::vector<uint8_t> Bytes(BitBuilder tail_bits = BitBuilder()) const {
    BitBuilder out;
    WriteTestCodeHeader(code_, &out);
    WriteTestSymbols(code_, symbols_, {}, &out);
    for (size_t i = 0; i < tail_bits.bits(); ++i) {
      out.Bits(1, (tail_bits.bytes()[i / 8] >> (i % 8)) & 1);
    }
    out.ZeroPadToByte();
    std::vector<uint8_t> bytes = out.bytes();
    // Room for the reader's look-ahead, as a section would have after it.
    bytes.resize(bytes.size() + 16, 0);
    return bytes;
  }

 private:
  TestCode code_;
  std::vector<TestSymbol> symbols_;
};

// Rows of `num_channels` channels and `rows_per_channel` rows each, `xsize`
// samples plus `margin` on both sides, laid out for StageRows: every pointer
// is kRowXOffset samples before column 0.
class StageRowSet {
 public:
  StageRowSet(size_t num_channels, size_t rows_per_channel, size_t xsize, size_t margin = 16)
      : per_channel_(rows_per_channel), margin_(margin) {
    storage_.resize(num_channels * rows_per_channel,
                    std::vector<float>(kRowXOffset + margin + xsize + margin + 16, 0.0f));
    for (std::vector<float>& row : storage_) pointers_.push_back(row.data() + margin);
  }
  StageRows rows() const { return StageRows(pointers_.data(), per_channel_); }
  // Sample x (from −margin) of row k of channel c.
  float& At(size_t c, size_t k, int64_t x) {
    return storage_[c * per_channel_ + k][static_cast<size_t>(
        static_cast<int64_t>(margin_ + kRowXOffset) + x)];
  }

 private:
  size_t per_channel_;
  size_t margin_;
  std::vector<std::vector<float>> storage_;
  std::vector<float*> pointers_;
};

}  // namespace testing
}  // namespace vog

#endif  // TESTING_FEATURE_STREAM_WRITER_H_
