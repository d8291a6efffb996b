// SPDX-License-Identifier: BSD-3-Clause
// Bit sink of the fast lossless encoder: least significant bit first, one
// unaligned 8-byte store per write and no bounds test, over a buffer that its
// user sizes for the worst case up front.
#ifndef FAST_LOSSLESS_FAST_LOSSLESS_BIT_WRITER_H_
#define FAST_LOSSLESS_FAST_LOSSLESS_BIT_WRITER_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vog/memory_manager.h>

#include "core/aligned_buffer.h"
#include "core/status.h"

namespace vog {

// Room every writer keeps past its last whole byte: each write stores the
// whole pending word.
inline constexpr size_t kFastLosslessWriterSlack = 64;

class FastLosslessBitWriter {
 public:
  // Replaces the buffer by an empty one of `capacity` bytes plus the slack.
  Status Allocate(const VogMemoryManager* manager, size_t capacity) {
    if (capacity > SIZE_MAX / 2) return VOG_FAILURE("writer capacity %zu too large", capacity);
    buffer_.Free();
    VOG_ASSIGN_OR_RETURN(buffer_,
                         AllocateAlignedBuffer(manager, capacity + kFastLosslessWriterSlack, 0));
    data_ = buffer_.data();
    capacity_ = capacity;
    bytes_ = 0;
    bit_count_ = 0;
    pending_ = 0;
    return STATUS_OK;
  }

  // Makes room for `extra` more bytes, keeping what was written.
  Status Grow(const VogMemoryManager* manager, size_t extra) {
    if (bytes_ + extra <= capacity_) return STATUS_OK;
    if (extra > SIZE_MAX / 4 || bytes_ > SIZE_MAX / 4) return VOG_FAILURE("writer growth too large");
    const size_t capacity = bytes_ + extra;
    VOG_ASSIGN_OR_RETURN(AlignedBuffer grown,
                         AllocateAlignedBuffer(manager, capacity + kFastLosslessWriterSlack, 0));
    if (bytes_ != 0) memcpy(grown.data(), data_, bytes_);
    buffer_ = std::move(grown);
    data_ = buffer_.data();
    capacity_ = capacity;
    return STATUS_OK;
  }

  // Appends the low `n` bits of `bits` (n <= 56, bits < 2^n).
  void Write(uint32_t n, uint64_t bits) {
    pending_ |= bits << bit_count_;
    StorePending();
    bit_count_ += n;
    // At most 7 + 56 bits are pending, so the shift stays below 64.
    const uint32_t whole = bit_count_ / 8;
    bytes_ += whole;
    pending_ >>= 8 * whole;
    bit_count_ &= 7;
  }

  // Appends a 64-bit word of `n` bits (n <= 64) through the pending word.
  void WriteWord(uint32_t n, uint64_t bits) {
    pending_ |= bits << bit_count_;
    StorePending();
    const uint32_t old_count = bit_count_;
    bit_count_ += n;
    if (bit_count_ >= 64) {
      bytes_ += 8;
      bit_count_ -= 64;
      pending_ = old_count == 0 ? 0 : bits >> (64 - old_count);
    }
  }

  // Moves whole bytes out of the pending word after a run of WriteWord.
  void Flush() {
    StorePending();
    const uint32_t whole = bit_count_ / 8;
    bytes_ += whole;
    pending_ >>= 8 * whole;
    bit_count_ &= 7;
  }

  void ZeroPadToByte() {
    if (bit_count_ != 0) Write(8 - bit_count_, 0);
  }

  const uint8_t* data() const { return data_; }
  size_t bytes() const { return bytes_; }
  uint32_t bit_count() const { return bit_count_; }
  uint64_t pending() const { return pending_; }
  size_t capacity() const { return capacity_; }
  bool has_buffer() const { return data_ != nullptr; }
  // Bytes of everything written, the last partial byte included.
  size_t ByteSize() const { return bytes_ + (bit_count_ + 7) / 8; }
  // Whether the writes stayed inside the buffer (the slack is for the stores).
  bool WithinCapacity() const { return ByteSize() <= capacity_; }

  void Release() {
    buffer_.Free();
    data_ = nullptr;
    capacity_ = bytes_ = 0;
    bit_count_ = 0;
    pending_ = 0;
  }

 private:
  // The pending word as 8 little-endian bytes, in one store (a loop over
  // the bytes is not always merged into one).
  void StorePending() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const uint64_t stored = __builtin_bswap64(pending_);
#else
    const uint64_t stored = pending_;
#endif
    memcpy(data_ + bytes_, &stored, 8);
  }

  AlignedBuffer buffer_;
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
  size_t bytes_ = 0;
  uint32_t bit_count_ = 0;
  uint64_t pending_ = 0;
};

}  // namespace vog

#endif  // FAST_LOSSLESS_FAST_LOSSLESS_BIT_WRITER_H_
