// SPDX-License-Identifier: BSD-3-Clause
// Growth rules of PaddedBytes.
#include "core/padded_bytes.h"

#include <string.h>

#include <algorithm>

namespace vog {

// Grows the array by allocating a larger aligned buffer, copying the bytes in use and then
// replacing the old storage. Resize, AppendGrowing and CreatePaddedBytes all reach the allocation
// through Reserve, so its size rule and failure behaviour hold for them too. The members change
// only once the allocation has succeeded.
Status PaddedBytes::Reserve(size_t n) {
  if (n <= capacity_) return STATUS_OK;
  const size_t new_capacity = std::max({n, capacity_ + capacity_ / 2, size_t{64}});
  if (new_capacity > SIZE_MAX - kSlack) return VOG_FAILURE("capacity %zu overflows", n);
  VOG_ASSIGN_OR_RETURN(AlignedBuffer grown,
                       AllocateAlignedBuffer(manager_, new_capacity + kSlack, 0));
  if (!storage_.empty()) {
    memcpy(grown.data(), storage_.data(), size_);
    // size_ is at most the old capacity, so this index always lies inside the larger buffer.
    grown.data()[size_] = 0;
  } else {
    grown.data()[0] = 0;
  }
  capacity_ = new_capacity;
  storage_ = std::move(grown);
  return STATUS_OK;
}

Status PaddedBytes::Resize(size_t new_size) {
  VOG_RETURN_IF_ERROR(Reserve(new_size));
  size_ = new_size;
  return STATUS_OK;
}

Status PaddedBytes::AppendGrowing(const uint8_t* bytes, size_t count) {
  if (count > SIZE_MAX - size_) return VOG_FAILURE("append overflows");
  const size_t old_size = size_;
  VOG_RETURN_IF_ERROR(Resize(old_size + count));
  CopyBytes(data() + old_size, bytes, count);
  return STATUS_OK;
}

void PaddedBytes::CopyBytes(uint8_t* to, const uint8_t* from, size_t count) {
  memcpy(to, from, count);
}

ValueOrStatus<PaddedBytes> CreatePaddedBytes(const VogMemoryManager* manager, size_t size) {
  PaddedBytes bytes(manager);
  VOG_RETURN_IF_ERROR(bytes.Resize(size));
  return bytes;
}

}  // namespace vog
