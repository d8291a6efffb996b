// SPDX-License-Identifier: BSD-3-Clause
// Reader of least-significant-bit-first fields over a byte span.
#ifndef CORE_BIT_READER_H_
#define CORE_BIT_READER_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "core/always_inline.h"
#include "core/status.h"

namespace vog {

// Keeps at least 56 unread bits in a 64-bit buffer and refills with one
// unaligned 8-byte load. Past the end of the span it supplies zero bits and
// counts them; no read touches memory outside the span. Users find an overrun
// by CheckReadsInBounds (after each header field) or at Close.
//
// Positions are kept as offsets from the span start, never as pointers formed
// outside the span.
class BitReader {
 public:
  static constexpr size_t kMaxBitsPerRead = 56;

  BitReader() : BitReader(nullptr, 0) {}
  BitReader(const uint8_t* data, size_t size)
      : first_(data), size_(size), fast_end_(size >= 8 ? size - 7 : 0) {
    if (size_ >= 8) {
      buffer_ = LoadLE64(first_);
      next_ = 7;
      bits_in_buffer_ = 56;
    } else {
      Refill();
    }
  }
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // Ensures at least 56 bits in the buffer.
  void Refill() {
    if (next_ < fast_end_) {
      next_ += LoadWord(first_ + next_, &buffer_, &bits_in_buffer_);
    } else {
      RefillNearEnd();
    }
  }

  // The low n (<= 56) bits of the buffer after a refill; nothing is consumed.
  uint64_t PeekBits(size_t n) {
    Refill();
    return buffer_ & ((uint64_t{1} << n) - 1);
  }
  // The whole buffer without refilling (callers that refilled themselves).
  uint64_t PeekFull() const { return buffer_; }
  void Consume(size_t n) {
    buffer_ >>= n;
    bits_in_buffer_ -= n;
  }

  // Reads n (0 to 56) bits; the first bit read is bit 0 of the result.
  uint64_t ReadBits(size_t n) {
    const uint64_t bits = PeekBits(n);
    Consume(n);
    return bits;
  }

  // Skips any number of bits; skipping past the end leaves the consumed count
  // above the span size.
  void SkipBits(uint64_t n);

  // Skips to the next byte boundary; STATUS_ERROR when a skipped bit is 1.
  Status JumpToByteBoundary();

  uint64_t TotalBitsConsumed() const {
    return (static_cast<uint64_t>(next_) + zero_bytes_supplied_) * 8 - bits_in_buffer_;
  }
  uint64_t TotalBytes() const { return size_; }

  // Marks every bit consumed so far as checked; STATUS_INPUT_EXHAUSTED when
  // reads went past the end of the span.
  Status CheckReadsInBounds() {
    checked_position_ = TotalBitsConsumed();
    if (checked_position_ > TotalBytes() * 8) return STATUS_INPUT_EXHAUSTED;
    return STATUS_OK;
  }
  // Records that the user verified reads up to `bits` some other way.
  void SetCheckedPosition(uint64_t bits) { checked_position_ = bits; }

  // A user that found a run of known length (a name, a list of sizes) to
  // reach past the end notes the bit count, as TotalBitsConsumed counts it,
  // that its read needs at least; a caller waiting for more input reads
  // the largest note with BitsNeeded and need not try again before then.
  void NoteBitsNeeded(uint64_t bits) {
    if (bits > bits_needed_) bits_needed_ = bits;
  }
  void NoteBitsNeededFromHere(uint64_t n) {
    const uint64_t position = TotalBitsConsumed();
    NoteBitsNeeded(n > UINT64_MAX - position ? UINT64_MAX : position + n);
  }
  uint64_t BitsNeeded() const { return bits_needed_; }

  // STATUS_ERROR when bits past the end were consumed and nobody checked them.
  Status Close();
  bool closed() const { return closed_; }

  const uint8_t* FirstByte() const { return first_; }

  // Bytes that Refill can still take with its one-load form, before the end
  // checks of the last 8 bytes begin.
  size_t FastBytesLeft() const { return fast_end_ > next_ ? fast_end_ - next_ : 0; }

 private:
  friend class LocalBitReader;
  friend class CheckedLocalBitReader;

  // The one-load refill, shared with LocalBitReader: the 8 bytes at p go in
  // above the buffered bits, leaving 56 to 63 of them; returns the number of
  // bytes now buffered whole, by which the position advances.
  static VOG_ALWAYS_INLINE size_t LoadWord(const uint8_t* p, uint64_t* buffer,
                                           uint64_t* bits_in_buffer) {
    *buffer |= LoadLE64(p) << *bits_in_buffer;
    const size_t bytes = (63 - *bits_in_buffer) >> 3;
    *bits_in_buffer |= 56;
    return bytes;
  }
  static uint64_t LoadLE64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
  }

  void RefillNearEnd();

  uint64_t buffer_ = 0;
  uint64_t bits_in_buffer_ = 0;
  const uint8_t* first_;
  size_t size_;
  // An 8-byte load at next_ stays inside the span while next_ < fast_end_.
  size_t fast_end_;
  // Offset of the first byte not yet loaded into the buffer.
  size_t next_ = 0;
  uint64_t zero_bytes_supplied_ = 0;
  bool closed_ = false;
  uint64_t checked_position_ = 0;
  uint64_t bits_needed_ = 0;
};

// A BitReader's buffer and position copied into a hot loop's locals, where
// the loop's own stores (into sample rows, say) cannot force them back to
// memory after every read. It refills with the one-load form only: the
// caller takes one for a stretch of reads that cannot reach the last 8 bytes
// of the span (FastBytesLeft() covers the bytes they can consume, plus 8),
// and writes it back before the BitReader is used again.
class LocalBitReader {
 public:
  explicit LocalBitReader(const BitReader& from)
      : buffer_(from.buffer_), bits_in_buffer_(from.bits_in_buffer_), next_(from.first_ + from.next_) {}

  void Refill() { next_ += BitReader::LoadWord(next_, &buffer_, &bits_in_buffer_); }
  uint64_t PeekFull() const { return buffer_; }
  void Consume(size_t n) {
    buffer_ >>= n;
    bits_in_buffer_ -= n;
  }

  // Bytes loaded since `from` was copied: what a stretch of reads has taken
  // of the FastBytesLeft() it started with (buffered bits included).
  size_t BytesLoadedSince(const BitReader& from) const {
    return static_cast<size_t>(next_ - (from.first_ + from.next_));
  }

  void WriteBack(BitReader* to) const {
    to->buffer_ = buffer_;
    to->bits_in_buffer_ = bits_in_buffer_;
    to->next_ = static_cast<size_t>(next_ - to->first_);
  }

 private:
  uint64_t buffer_;
  uint64_t bits_in_buffer_;
  // The first byte not yet loaded, inside the span.
  const uint8_t* next_;
};

// A LocalBitReader for a stretch of reads that may reach the end of the
// span: each refill compares the position with the start of the last 8
// bytes, as BitReader::Refill does, and from there on refills through the
// BitReader itself (which supplies and counts the zero bytes past the end),
// so that the reads give what the BitReader's own would. Only that refill
// writes the locals back and reads them again; the loop keeps them in
// registers otherwise. Written back with WriteBack() before the BitReader
// is used again.
class CheckedLocalBitReader {
 public:
  explicit CheckedLocalBitReader(BitReader* from)
      : buffer_(from->buffer_),
        bits_in_buffer_(from->bits_in_buffer_),
        next_(from->next_),
        fast_end_(from->fast_end_),
        first_(from->first_),
        from_(from) {}

  void Refill() {
    if (__builtin_expect(next_ < fast_end_, 1)) {
      next_ += BitReader::LoadWord(first_ + next_, &buffer_, &bits_in_buffer_);
    } else {
      *this = RefilledNearEnd(*this);
    }
  }
  uint64_t PeekFull() const { return buffer_; }
  void Consume(size_t n) {
    buffer_ >>= n;
    bits_in_buffer_ -= n;
  }

  void WriteBack() const {
    from_->buffer_ = buffer_;
    from_->bits_in_buffer_ = bits_in_buffer_;
    from_->next_ = next_;
  }

 private:
  // Out of line and by value, so that the reader's address never escapes.
  static CheckedLocalBitReader RefilledNearEnd(CheckedLocalBitReader local);

  uint64_t buffer_;
  uint64_t bits_in_buffer_;
  size_t next_;
  size_t fast_end_;
  const uint8_t* first_;
  BitReader* from_;
};

}  // namespace vog

#endif  // CORE_BIT_READER_H_
