// SPDX-License-Identifier: BSD-3-Clause
// The JPEG entropy-coded segment bit writer.
#include "decoder_api/jpeg_bit_writer.h"

#include <string.h>

#include <utility>

namespace vog {

void JpegBitWriter::Init(const VogMemoryManager* manager, OutputQueue* queue) {
  manager_ = manager;
  queue_ = queue;
  position_ = 0;
  buffer_ = 0;
  free_bits_ = 64;
  healthy_ = true;
  StartChunk();
}

void JpegBitWriter::StartChunk() {
  current_ = OutputChunk(manager_);
  position_ = 0;
  data_ = nullptr;
  if (!current_.storage.Resize(kChunkSize).ok()) {
    healthy_ = false;
    return;
  }
  // PaddedBytes keeps spare bytes behind its size, so the stuffing byte after
  // a data byte FF in the last position stays inside the storage.
  memset(current_.storage.data(), 0, kChunkSize + PaddedBytes::kSlack);
  data_ = current_.storage.data();
}

void JpegBitWriter::SwapChunk() {
  if (data_ == nullptr) return;
  current_.next = data_;
  current_.remaining = position_;
  queue_->push_back(std::move(current_));
  StartChunk();
}

void JpegBitWriter::EmitWord(uint64_t word) {
  // Eight bytes, each of which may need a stuffing byte.
  if (!EnsureRoom(16)) return;
  // A byte of the word is FF exactly when that byte of ~word is 0.
  const uint64_t inverted = ~word;
  const bool has_ff =
      ((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) != 0;
  if (!has_ff) {
    // The eight bytes in one store, most significant first.
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (56 - 8 * i));
    memcpy(data_ + position_, bytes, 8);
    position_ += 8;
    return;
  }
  for (int shift = 56; shift >= 0; shift -= 8) {
    EmitByteUnchecked(static_cast<uint8_t>(word >> shift));
  }
}

Status JpegBitWriter::PadToByteBoundary(const uint8_t** cursor, const uint8_t* end) {
  const int32_t k = free_bits_ % 8;
  uint32_t pattern = (1u << k) - 1;
  if (cursor != nullptr && *cursor != nullptr) {
    if (end - *cursor < k) return VOG_FAILURE("too few stored padding bits");
    pattern = 0;
    for (int32_t i = 0; i < k; ++i) {
      const uint8_t bit = (*cursor)[i];
      if (bit > 1) return VOG_FAILURE("stored padding bit %u", bit);
      pattern = (pattern << 1) | bit;
    }
    *cursor += k;
  }
  Reserve(16);
  if (!EnsureRoom(16)) return STATUS_OK;
  while (free_bits_ <= 56) {
    EmitByteUnchecked(static_cast<uint8_t>(buffer_ >> 56));
    buffer_ <<= 8;
    free_bits_ += 8;
  }
  if (free_bits_ < 64) {
    const uint8_t top = static_cast<uint8_t>(buffer_ >> 56);
    EmitByteUnchecked(static_cast<uint8_t>((top & ~((1u << k) - 1)) | pattern));
  }
  buffer_ = 0;
  free_bits_ = 64;
  return STATUS_OK;
}

void JpegBitWriter::EmitMarker(uint8_t marker) {
  Reserve(2);
  if (!EnsureRoom(2)) return;
  data_[position_] = 0xFF;
  data_[position_ + 1] = marker;
  position_ += 2;
}

void JpegBitWriter::Finish() {
  if (data_ != nullptr && position_ != 0) {
    current_.next = data_;
    current_.remaining = position_;
    queue_->push_back(std::move(current_));
  }
  current_ = OutputChunk(manager_);
  data_ = nullptr;
  position_ = 0;
}

}  // namespace vog
