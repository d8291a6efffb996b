// SPDX-License-Identifier: BSD-3-Clause
// Growable byte array with 8 writable spare bytes after its capacity.
#ifndef CORE_PADDED_BYTES_H_
#define CORE_PADDED_BYTES_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/memory_manager.h>

#include "core/aligned_buffer.h"
#include "core/status.h"

namespace vog {

// Storage comes from a VogMemoryManager as an AlignedBuffer with capacity + 8
// bytes, so up to 8 bytes past the capacity may be read or written (the bit
// writer stores whole 64-bit words at its end). An empty array has no storage
// and a null data pointer. Storage never shrinks.
class PaddedBytes {
 public:
  // Spare bytes behind the capacity.
  static constexpr size_t kSlack = 8;

  explicit PaddedBytes(const VogMemoryManager* manager) : manager_(manager) {}
  PaddedBytes(PaddedBytes&&) noexcept = default;
  PaddedBytes& operator=(PaddedBytes&&) noexcept = default;
  PaddedBytes(const PaddedBytes&) = delete;
  PaddedBytes& operator=(const PaddedBytes&) = delete;

  const VogMemoryManager* manager() const { return manager_; }
  uint8_t* data() { return storage_.data(); }
  const uint8_t* data() const { return storage_.data(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  uint8_t& operator[](size_t i) { return storage_.data()[i]; }
  const uint8_t& operator[](size_t i) const { return storage_.data()[i]; }
  uint8_t* begin() { return data(); }
  uint8_t* end() { return data() + size_; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }

  // Ensures capacity >= n, growing to max(n, 1.5 × capacity, 64). The bytes in
  // use are kept and the byte after them is set to 0; on failure the array is
  // unchanged.
  Status Reserve(size_t n);
  // Reserve(new_size), then size = new_size. New bytes are not initialised.
  Status Resize(size_t new_size);
  // Appends `count` bytes, which must not lie inside this array. Input that
  // arrives a few bytes at a time is appended once per piece, so a piece
  // that fits the capacity is copied here without a call.
  Status Append(const uint8_t* bytes, size_t count) {
    if (count == 0) return STATUS_OK;
    if (count > capacity_ - size_) return AppendGrowing(bytes, count);
    uint8_t* to = storage_.data() + size_;
    if (count <= 8) {
      for (size_t i = 0; i < count; ++i) to[i] = bytes[i];
    } else {
      CopyBytes(to, bytes, count);
    }
    size_ += count;
    return STATUS_OK;
  }
  Status PushBack(uint8_t byte) { return Append(&byte, 1); }
  void Clear() { size_ = 0; }

 private:
  Status AppendGrowing(const uint8_t* bytes, size_t count);
  static void CopyBytes(uint8_t* to, const uint8_t* from, size_t count);

  const VogMemoryManager* manager_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  AlignedBuffer storage_;
};

// An array of `size` bytes (uninitialised contents) from `manager`.
ValueOrStatus<PaddedBytes> CreatePaddedBytes(const VogMemoryManager* manager, size_t size);

}  // namespace vog

#endif  // CORE_PADDED_BYTES_H_
