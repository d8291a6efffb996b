// SPDX-License-Identifier: BSD-3-Clause
// A bit sink that counts every field it is given and writes it when it wraps
// a BitWriter, so that an entropy-code header and the estimate of its size go
// through one code path.
#ifndef ENCODE_ENTROPY_COUNTING_BIT_WRITER_H_
#define ENCODE_ENTROPY_COUNTING_BIT_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/fields.h"
#include "core/status.h"

namespace vog {

class CountingBitWriter {
 public:
  // Without a writer (null) the fields are only counted.
  explicit CountingBitWriter(BitWriter* writer) : writer_(writer) {}

  bool writing() const { return writer_ != nullptr; }
  // The wrapped writer, or null.
  BitWriter* writer() const { return writer_; }
  // Bits counted so far, written or not.
  uint64_t bits() const { return bits_; }

  // The n (0 to 64) low bits of `value`.
  void Write(size_t n, uint64_t value) {
    bits_ += n;
    if (writer_ != nullptr) writer_->Write(n, value);
  }

  // A header bundle; writing charges `layer` of `stats` like WriteBundle.
  Status WriteBundle(HeaderBundle* bundle, size_t layer, EncoderStats* stats) {
    uint64_t extension_bits = 0, total_bits = 0;
    VOG_RETURN_IF_ERROR(CountBundleBits(bundle, &extension_bits, &total_bits));
    bits_ += total_bits;
    if (writer_ == nullptr) return STATUS_OK;
    return ::vog::WriteBundle(bundle, writer_, layer, stats);
  }

 private:
  BitWriter* writer_;
  uint64_t bits_ = 0;
};

// Runs `write` inside BitWriter::WriteBounded when there is a writer, else
// directly (an estimate has nothing to bound).
template <typename WriteFn>
Status WriteBoundedIfWriting(BitWriter* writer, uint64_t max_bits, size_t layer,
                             EncoderStats* stats, WriteFn&& write, bool histogram) {
  if (writer == nullptr) return write();
  return writer->WriteBounded(max_bits, layer, stats, write, histogram);
}

}  // namespace vog

#endif  // ENCODE_ENTROPY_COUNTING_BIT_WRITER_H_
