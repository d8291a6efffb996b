// SPDX-License-Identifier: BSD-3-Clause
// The bit writer of JPEG entropy-coded segments: Huffman codes and value
// bits, byte stuffing, padding and restart markers, into 16 KiB chunks.
#ifndef DECODER_API_JPEG_BIT_WRITER_H_
#define DECODER_API_JPEG_BIT_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>

#include <vog/memory_manager.h>

#include "core/padded_bytes.h"
#include "core/status.h"

namespace vog {

// One piece of output waiting for the output function: a view of bytes the
// JpegData owns, or bytes it owns itself.
struct OutputChunk {
  explicit OutputChunk(const VogMemoryManager* manager) : storage(manager) {}
  const uint8_t* next = nullptr;
  uint64_t remaining = 0;
  // Empty for a view.
  PaddedBytes storage;
};

using OutputQueue = std::deque<OutputChunk>;

class JpegBitWriter {
 public:
  static constexpr size_t kChunkSize = 16384;

  // Starts a segment whose full chunks go to `queue`. Allocation failure
  // makes the writer unhealthy.
  void Init(const VogMemoryManager* manager, OutputQueue* queue);

  // Makes room for n bytes in the current chunk (a fresh chunk otherwise).
  // Every write also checks its own room, so this only decides where chunks
  // end, which does not change the bytes delivered.
  void Reserve(size_t n) {
    if (position_ + n > kChunkSize) SwapChunk();
  }

  // Writes the n low bits of `bits`, most significant first. n = 0 writes
  // nothing; n > 64 (as for a symbol of undefined depth) is refused and makes
  // the writer unhealthy. Bits above n are ignored.
  void WriteBits(uint32_t n, uint64_t bits) {
    if (n == 0) return;
    if (n > 64) {
      healthy_ = false;
      return;
    }
    if (n < 64) bits &= (uint64_t{1} << n) - 1;
    free_bits_ -= static_cast<int32_t>(n);
    if (free_bits_ >= 0) {
      buffer_ |= free_bits_ >= 64 ? 0 : bits << free_bits_;
      return;
    }
    // The buffer fills up: its top part takes the leading bits of `bits`.
    const int32_t overflow = -free_bits_;  // 1..64
    buffer_ |= overflow >= 64 ? 0 : bits >> overflow;
    EmitWord(buffer_);
    free_bits_ += 64;
    buffer_ = free_bits_ >= 64 ? 0 : bits << free_bits_;
  }

  // WriteBits for 1 <= n <= 32 and `bits` below 2^n, as Huffman codes with
  // their value bits are: fewer steps. Other n (the length of a code with
  // a symbol of undefined depth) make the writer unhealthy.
  void WriteCode(uint32_t n, uint64_t bits) {
    if (n - 1 >= 32) {
      if (n != 0) healthy_ = false;
      return;
    }
    free_bits_ -= static_cast<int32_t>(n);
    if (free_bits_ >= 0) {  // 0..63
      buffer_ |= bits << free_bits_;
      return;
    }
    // The buffer fills up: its low part takes the leading bits of `bits`.
    buffer_ |= bits >> -free_bits_;  // 1..32
    EmitWord(buffer_);
    free_bits_ += 64;  // 32..63
    buffer_ = bits << free_bits_;
  }

  // Pads to a byte boundary. With stored padding bits ([*cursor, end), one
  // byte of 0 or 1 each) the padding takes the next of them and advances
  // *cursor; without (cursor null) it is all ones. STATUS_ERROR when too few
  // stored bits are left or one is neither 0 nor 1.
  Status PadToByteBoundary(const uint8_t** cursor, const uint8_t* end);

  // The marker FF m, unstuffed; only right after PadToByteBoundary.
  void EmitMarker(uint8_t marker);

  // Queues the chunk being filled, if it holds anything.
  void Finish();

  bool healthy() const { return healthy_; }

 private:
  // A fresh zeroed chunk at position 0 (unhealthy when it cannot be had).
  void StartChunk();
  // Queues the current chunk and starts a fresh one.
  void SwapChunk();
  // Room for n more bytes, swapping chunks when needed; false only after an
  // allocation failure.
  bool EnsureRoom(size_t n) {
    if (position_ + n > kChunkSize) SwapChunk();
    return data_ != nullptr;
  }
  // A data byte, followed by the stuffing 00 when it is FF. The chunk is
  // zeroed, so the stuffing byte is already there; the position skips it.
  void EmitByteUnchecked(uint8_t byte) {
    data_[position_] = byte;
    position_ += byte == 0xFF ? 2 : 1;
  }
  void EmitWord(uint64_t word);

  const VogMemoryManager* manager_ = nullptr;
  OutputQueue* queue_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t position_ = 0;
  uint64_t buffer_ = 0;
  int32_t free_bits_ = 64;
  bool healthy_ = true;
  // The chunk being filled; it joins the queue when full or finished.
  OutputChunk current_{nullptr};
};

}  // namespace vog

#endif  // DECODER_API_JPEG_BIT_WRITER_H_
