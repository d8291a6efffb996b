// SPDX-License-Identifier: BSD-3-Clause
// Growable least-significant-bit-first bit sink, with bit allotments that
// reserve capacity up front and charge the bits used to a statistics layer.
#ifndef CORE_BIT_WRITER_H_
#define CORE_BIT_WRITER_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include <vog/memory_manager.h>

#include "core/encoder_statistics.h"
#include "core/padded_bytes.h"
#include "core/status.h"

namespace vog {

class BitWriter;

// A scope that grants at most `max_bits` bits to the writes inside it. Scopes
// nest strictly; bits are charged to the innermost open one only. Normally
// used through BitWriter::WriteBounded. The writer keeps no pointer to an
// allotment, so one may live on its opener's stack.
struct BitAllotment {
  // Bits written and bits charged to closed allotments when it opened: the
  // bits of the scopes nested in it are the growth of the latter.
  uint64_t start = 0;
  uint64_t charged_at_start = 0;
  uint64_t max_bits = 0;
  uint64_t histogram_bits = 0;
  // Number of allotments open around it.
  size_t depth = 0;
  bool histogram_recorded = false;
  bool closed = false;
};

class BitWriter {
 public:
  // Largest field written in one call.
  static constexpr size_t kMaxBitsPerWrite = 64;

  explicit BitWriter(const VogMemoryManager* manager) : storage_(manager) {}
  BitWriter(BitWriter&&) noexcept = default;
  BitWriter& operator=(BitWriter&&) noexcept = default;

  const VogMemoryManager* manager() const { return storage_.manager(); }
  uint64_t BitsWritten() const { return bits_written_; }
  // The written bytes; only meaningful once the outermost allotment closed.
  const uint8_t* data() const { return storage_.data(); }
  // Bytes granted so far (at least ceil(BitsWritten() / 8) between allotments).
  size_t GrantedBytes() const { return storage_.size(); }
  // A byte span of the whole bytes written plus any partial last byte.
  size_t WrittenBytes() const { return static_cast<size_t>((bits_written_ + 7) / 8); }
  // True once a write had to be dropped because it fell outside the storage;
  // every later allotment close then fails.
  bool overflowed() const { return overflowed_; }

  // Writes the n (0 to 64) low bits of `value`, which must have no bits above
  // n. Capacity is reserved by the enclosing allotment; a write that would land
  // outside the storage is dropped and reported when the allotment closes.
  void Write(size_t n, uint64_t value) {
    if (n > 56) {
      WriteWord(32, value & 0xFFFFFFFFu);
      WriteWord(n - 32, value >> 32);
    } else {
      WriteWord(n, value);
    }
  }

  // Allotment scopes (see BitAllotment).
  Status OpenAllotment(BitAllotment* allotment, uint64_t max_bits);
  Status RecordHistogramBits(BitAllotment* allotment) const;
  // Closes `allotment`; `used` and `unused` receive its bit counts.
  Status CloseAllotment(BitAllotment* allotment, uint64_t* used, uint64_t* unused);
  // Closes `allotment` and, with `stats`, adds its histogram and used bits to
  // layer `layer`.
  Status ChargeAllotment(BitAllotment* allotment, size_t layer, EncoderStats* stats);

  // Runs `write` (a callable returning Status) inside an allotment of
  // `max_bits` bits charged to `layer`. With `histogram` set the bits written
  // are also recorded as histogram bits. Writing more than max_bits makes the
  // call fail.
  template <typename WriteFn>
  Status WriteBounded(uint64_t max_bits, size_t layer, EncoderStats* stats, WriteFn&& write,
                      bool histogram = false) {
    BitAllotment allotment;
    VOG_RETURN_IF_ERROR(OpenAllotment(&allotment, max_bits));
    Status status = write();
    if (histogram && status.ok()) status = RecordHistogramBits(&allotment);
    const Status charged = ChargeAllotment(&allotment, layer, stats);
    if (!charged.ok()) return charged;
    return status;
  }

  // Appends whole bytes; the writer must be at a byte boundary.
  Status AppendBytes(const uint8_t* bytes, size_t count);
  // Appends the bits of `other` at any bit position.
  Status AppendUnaligned(const BitWriter& other);
  // Appends writers that each hold whole bytes; this writer must be at a byte
  // boundary.
  Status AppendByteAligned(const std::vector<const BitWriter*>& others);

  // Pads with zero bits to a byte boundary inside an allotment of 7 bits.
  Status ZeroPadToByte(size_t layer, EncoderStats* stats);

  // Gives up the storage; the writer must have no open allotment.
  PaddedBytes TakeBytes() &&;

 private:
  void WriteWord(size_t n, uint64_t value) {
    if (n == 0) return;
    const size_t byte = static_cast<size_t>(bits_written_ >> 3);
    // The store touches 8 bytes at `byte`; the storage has capacity + 8.
    if (byte > storage_.capacity() || storage_.data() == nullptr) {
      overflowed_ = true;
      bits_written_ += n;
      return;
    }
    uint8_t* p = storage_.data() + byte;
    const uint64_t word = (value << (bits_written_ & 7)) | *p;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const uint64_t stored = __builtin_bswap64(word);
#else
    const uint64_t stored = word;
#endif
    memcpy(p, &stored, 8);
    bits_written_ += n;
  }

  Status GrowGranted(size_t extra_bytes);
  // Bits written inside `allotment` so far, less those of scopes nested in it.
  uint64_t OwnBits(const BitAllotment& allotment) const {
    return (bits_written_ - allotment.start) - (charged_bits_ - allotment.charged_at_start);
  }

  uint64_t bits_written_ = 0;
  PaddedBytes storage_;
  // Bits charged to every allotment closed so far, and allotments open now.
  uint64_t charged_bits_ = 0;
  size_t open_allotments_ = 0;
  bool overflowed_ = false;
};

}  // namespace vog

#endif  // CORE_BIT_WRITER_H_
