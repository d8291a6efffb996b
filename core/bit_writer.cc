// SPDX-License-Identifier: BSD-3-Clause
// Allotment bookkeeping and the append operations of the bit writer.
#include "core/bit_writer.h"

#include <string.h>

namespace vog {

// Grants storage to bit writes in nested scopes and appends finished buffers behind them. Opening
// an allotment grows the storage by its largest size; writes then advance the bit count, and
// closing charges the scope's own bits and returns spare whole bytes. Scopes must close in reverse
// order of opening, since they share the open count and the running total of charged bits. Byte
// appends grow the storage directly, while unaligned appends and padding run inside a scope.
Status BitWriter::GrowGranted(size_t extra_bytes) {
  if (extra_bytes > SIZE_MAX - storage_.size()) return VOG_FAILURE("granted size overflows");
  return storage_.Resize(storage_.size() + extra_bytes);
}

Status BitWriter::OpenAllotment(BitAllotment* allotment, uint64_t max_bits) {
  allotment->start = bits_written_;
  allotment->charged_at_start = charged_bits_;
  allotment->max_bits = max_bits;
  allotment->histogram_bits = 0;
  allotment->histogram_recorded = false;
  allotment->closed = false;
  const Status grown = GrowGranted(static_cast<size_t>((max_bits + 7) / 8));
  // A failed opening leaves the open count alone and marks the scope closed, so closing it later
  // is refused.
  if (!grown.ok()) {
    allotment->closed = true;
    return grown;
  }
  allotment->depth = open_allotments_++;
  return STATUS_OK;
}

// Takes a snapshot of the scope's own bits, without those of closed nested scopes; bits written
// after this call are not included.
Status BitWriter::RecordHistogramBits(BitAllotment* allotment) const {
  if (allotment->closed || allotment->histogram_recorded || bits_written_ < allotment->start) {
    return VOG_FAILURE("histogram bits recorded out of place");
  }
  allotment->histogram_bits = OwnBits(*allotment);
  allotment->histogram_recorded = true;
  return STATUS_OK;
}

Status BitWriter::CloseAllotment(BitAllotment* allotment, uint64_t* used, uint64_t* unused) {
  *used = 0;
  *unused = 0;
  // With two scopes open, the inner has depth 1 and the count is 2, so only the inner passes; the
  // outer would need a count of 1.
  const bool innermost = !allotment->closed && open_allotments_ == allotment->depth + 1;
  allotment->closed = true;
  if (!innermost) return VOG_FAILURE("allotments closed out of order");
  open_allotments_ = allotment->depth;
  const uint64_t used_bits = OwnBits(*allotment);
  // Charged before the checks below, so an enclosing scope does not count these bits as its own
  // even when this close fails.
  charged_bits_ += used_bits;
  if (overflowed_) return VOG_FAILURE("a write fell outside the writer's storage");
  if (used_bits > allotment->max_bits) {
    return VOG_FAILURE("wrote %llu bits into an allotment of %llu",
                       static_cast<unsigned long long>(used_bits),
                       static_cast<unsigned long long>(allotment->max_bits));
  }
  const uint64_t unused_bits = allotment->max_bits - used_bits;
  // Opening rounds up to bytes and closing rounds down, so the written bits stay covered: 100 bits
  // grant 13 bytes, and using 10 leaves 90 unused, which returns 11 and keeps 2.
  const size_t give_back = static_cast<size_t>(unused_bits / 8);
  if (give_back > storage_.size()) return VOG_FAILURE("allotment bookkeeping broken");
  storage_.Resize(storage_.size() - give_back).IgnoreError();  // Shrinking cannot fail.
  *used = used_bits;
  *unused = unused_bits;
  return STATUS_OK;
}

Status BitWriter::ChargeAllotment(BitAllotment* allotment, size_t layer, EncoderStats* stats) {
  uint64_t used = 0;
  uint64_t unused = 0;
  VOG_RETURN_IF_ERROR(CloseAllotment(allotment, &used, &unused));
  if (stats != nullptr) {
    // The layer is checked after the close, so a bad index still leaves the scope closed. Without
    // stats the layer is ignored.
    if (layer >= kNumStatsLayers) return VOG_FAILURE("statistics layer %zu", layer);
    stats->layers[layer].histogram_bits += allotment->histogram_bits;
    stats->layers[layer].total_bits += used;
  }
  return STATUS_OK;
}

Status BitWriter::AppendBytes(const uint8_t* bytes, size_t count) {
  if (count == 0) return STATUS_OK;
  // The extra byte holds the zero stored after the copied data.
  VOG_RETURN_IF_ERROR(GrowGranted(count + 1));
  if (bits_written_ % 8 != 0) return VOG_FAILURE("byte append at bit %llu",
                                                 static_cast<unsigned long long>(bits_written_));
  const size_t at = static_cast<size_t>(bits_written_ / 8);
  if (at + count >= storage_.size()) return VOG_FAILURE("append outside the granted bytes");
  memcpy(storage_.data() + at, bytes, count);
  // The next bit write ORs its value into this byte, so it must start out as zero.
  storage_.data()[at + count] = 0;
  bits_written_ += 8 * static_cast<uint64_t>(count);
  return STATUS_OK;
}

Status BitWriter::AppendUnaligned(const BitWriter& other) {
  const uint64_t total = other.BitsWritten();
  return WriteBounded(total, 0, nullptr, [&]() -> Status {
    const size_t whole = static_cast<size_t>(total / 8);
    const uint8_t* bytes = other.data();
    for (size_t i = 0; i < whole; ++i) Write(8, bytes[i]);
    const size_t rest = static_cast<size_t>(total % 8);
    // For 13 bits, one whole byte is copied and the mask 31 keeps the low 5 bits of the next.
    if (rest != 0) Write(rest, bytes[whole] & ((1u << rest) - 1));
    return STATUS_OK;
  });
}

Status BitWriter::AppendByteAligned(const std::vector<const BitWriter*>& others) {
  size_t total = 0;
  for (const BitWriter* other : others) {
    if (other->BitsWritten() % 8 != 0) return VOG_FAILURE("writer holds a partial byte");
    const size_t bytes = static_cast<size_t>(other->BitsWritten() / 8);
    // Leaves room for the extra byte in total + 1 below.
    if (bytes > SIZE_MAX - 1 - total) return VOG_FAILURE("appended size overflows");
    total += bytes;
  }
  if (total == 0) return STATUS_OK;
  VOG_RETURN_IF_ERROR(GrowGranted(total + 1));
  if (bits_written_ % 8 != 0) return VOG_FAILURE("byte-aligned append at a partial byte");
  size_t at = static_cast<size_t>(bits_written_ / 8);
  if (at + total >= storage_.size()) return VOG_FAILURE("append outside the granted bytes");
  for (const BitWriter* other : others) {
    const size_t bytes = static_cast<size_t>(other->BitsWritten() / 8);
    // An empty writer may have null data, which memcpy must not receive even for zero bytes.
    if (bytes != 0) memcpy(storage_.data() + at, other->data(), bytes);
    at += bytes;
  }
  storage_.data()[at] = 0;
  bits_written_ += 8 * static_cast<uint64_t>(total);
  return STATUS_OK;
}

Status BitWriter::ZeroPadToByte(size_t layer, EncoderStats* stats) {
  // At bit 13 the pad is 3; at bit 16 the outer modulo turns 8 into 0.
  const size_t pad = static_cast<size_t>((8 - bits_written_ % 8) % 8);
  if (pad == 0) return STATUS_OK;
  return WriteBounded(7, layer, stats, [&]() -> Status {
    Write(pad, 0);
    return STATUS_OK;
  });
}

PaddedBytes BitWriter::TakeBytes() && {
  // The storage may hold more granted bytes than were written, so it is trimmed before the
  // counters are reset.
  PaddedBytes bytes = std::move(storage_);
  // Keep exactly the bytes that hold written bits.
  if (bytes.size() > WrittenBytes()) bytes.Resize(WrittenBytes()).IgnoreError();
  bits_written_ = 0;
  charged_bits_ = 0;
  open_allotments_ = 0;
  return bytes;
}

}  // namespace vog
