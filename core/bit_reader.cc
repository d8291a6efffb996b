// SPDX-License-Identifier: BSD-3-Clause
// Slow paths of the bit reader: the last bytes of a span, long skips, byte
// alignment and the final overrun check.
#include "core/bit_reader.h"

namespace vog {

void BitReader::RefillNearEnd() {
  while (bits_in_buffer_ <= 55 && next_ < size_) {
    buffer_ |= static_cast<uint64_t>(first_[next_]) << bits_in_buffer_;
    ++next_;
    bits_in_buffer_ += 8;
  }
  // Whatever is still missing up to 56 bits reads as zero bytes past the end.
  zero_bytes_supplied_ += (63 - bits_in_buffer_) / 8;
  bits_in_buffer_ = (bits_in_buffer_ % 8) | 56;
}

CheckedLocalBitReader CheckedLocalBitReader::RefilledNearEnd(CheckedLocalBitReader local) {
  local.WriteBack();
  local.from_->RefillNearEnd();
  return CheckedLocalBitReader(local.from_);
}

void BitReader::SkipBits(uint64_t n) {
  if (n <= bits_in_buffer_) {
    Consume(n);
    return;
  }
  const uint64_t rest = n - bits_in_buffer_;
  buffer_ = 0;
  bits_in_buffer_ = 0;
  const uint64_t bytes = rest / 8;
  uint64_t bits = rest % 8;
  if (bytes > size_ - next_) {
    // The skip ends past the span: count what lies beyond as zero bytes.
    zero_bytes_supplied_ += bytes - (size_ - next_);
    next_ = size_;
    RefillNearEnd();
  } else {
    next_ += bytes;
    if (size_ >= 8 && next_ <= size_ - 8) {
      buffer_ = LoadLE64(first_ + next_);
      next_ += 7;
      bits_in_buffer_ = 56;
    } else {
      RefillNearEnd();
    }
  }
  Consume(bits);
}

Status BitReader::JumpToByteBoundary() {
  const uint64_t remainder = bits_in_buffer_ % 8;
  if (remainder == 0) return STATUS_OK;
  if (ReadBits(remainder) != 0) return VOG_FAILURE("non-zero padding bits");
  return STATUS_OK;
}

Status BitReader::Close() {
  closed_ = true;
  if (first_ == nullptr) return STATUS_OK;
  const uint64_t consumed = TotalBitsConsumed();
  if (consumed > checked_position_ && consumed > TotalBytes() * 8) {
    return VOG_FAILURE("read %llu bits past the end of %zu bytes",
                       static_cast<unsigned long long>(consumed), size_);
  }
  return STATUS_OK;
}

}  // namespace vog
