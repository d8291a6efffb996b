// SPDX-License-Identifier: BSD-3-Clause
// Hand-written JPEG entropy-coded data for tests: bits most significant
// first, byte stuffing, padding and restart markers, as a test states them.
#ifndef TESTING_JPEG_BITS_H_
#define TESTING_JPEG_BITS_H_

#include <stdint.h>

#include <vector>

namespace vog {
namespace testing {

class JpegBits {
 public:
  // The n (0..32) low bits of `bits`.
  void Put(uint32_t n, uint32_t bits) {
    for (uint32_t i = n; i > 0; --i) PutBit((bits >> (i - 1)) & 1);
  }
  // Pads to a byte boundary with `pattern`, whose bits are taken from the
  // most significant of the needed ones; all ones by default.
  void Pad(uint32_t pattern = 0xFFFFFFFFu) {
    const uint32_t k = (8 - filled_) % 8;
    Put(k, pattern);
  }
  uint32_t PaddingNeeded() const { return (8 - filled_) % 8; }
  // FF m after a pad, without stuffing.
  void Marker(uint8_t marker) {
    bytes_.push_back(0xFF);
    bytes_.push_back(marker);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void PutBit(uint32_t bit) {
    current_ = static_cast<uint8_t>((current_ << 1) | bit);
    if (++filled_ == 8) {
      bytes_.push_back(current_);
      if (current_ == 0xFF) bytes_.push_back(0);
      current_ = 0;
      filled_ = 0;
    }
  }

  std::vector<uint8_t> bytes_;
  uint8_t current_ = 0;
  uint32_t filled_ = 0;
};

}  // namespace testing
}  // namespace vog

#endif  // TESTING_JPEG_BITS_H_
