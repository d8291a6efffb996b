// SPDX-License-Identifier: BSD-3-Clause
// Token streams in storage from a memory manager.
#include "encode_entropy/token.h"

#include <string.h>

#include <algorithm>

#include "core/allocator.h"

namespace vog {
namespace {

// Streams made without a manager grow on the plain heap.
const VogMemoryManager kPlainHeap = {nullptr, DefaultAlloc, DefaultFree};

}  // namespace

// A constructor cannot return a status. If the reserve fails, the stream is marked failed, the
// appends below are dropped, and the caller finds out through status().
TokenStream::TokenStream(std::initializer_list<Token> tokens) {
  reserve(tokens.size());
  for (const Token& token : tokens) push_back(token);
}

TokenStream::TokenStream(const std::vector<Token>& tokens) {
  reserve(tokens.size());
  for (const Token& token : tokens) push_back(token);
}

TokenStream::TokenStream(const TokenStream& other) : manager_(other.manager_) { *this = other; }

// A block that is already large enough is reused, even if it came from another manager. Copying a
// failed stream gives a failed, empty one; copying a good stream clears an earlier failure.
TokenStream& TokenStream::operator=(const TokenStream& other) {
  if (this == &other) return *this;
  manager_ = other.manager_;
  // Emptied before Grow, which would otherwise copy old tokens that are about to be overwritten.
  size_ = 0;
  failed_ = other.failed_;
  if (failed_) return *this;
  if (other.size_ > capacity_ && !Grow(other.size_)) return *this;
  if (other.size_ > 0) memcpy(data(), other.data(), other.size_ * sizeof(Token));
  size_ = other.size_;
  return *this;
}

// The source is left empty and not failed, but keeps its manager, so it can be filled again with
// fresh storage.
TokenStream& TokenStream::operator=(TokenStream&& other) noexcept {
  if (this == &other) return *this;
  manager_ = other.manager_;
  buffer_ = std::move(other.buffer_);
  size_ = other.size_;
  capacity_ = other.capacity_;
  failed_ = other.failed_;
  other.size_ = 0;
  other.capacity_ = 0;
  other.failed_ = false;
  return *this;
}

Status TokenStream::status() const {
  if (failed_) return VOG_FAILURE("no memory for the tokens");
  return STATUS_OK;
}

void TokenStream::shrink_to_fit() {
  if (failed_ || capacity_ == size_) return;
  if (size_ == 0) {
    buffer_.Free();
    capacity_ = 0;
    return;
  }
  const VogMemoryManager* manager = manager_ != nullptr ? manager_ : &kPlainHeap;
  // The smaller block is obtained before the old one is released, so both are held during the copy
  // and a failure loses nothing.
  ValueOrStatus<AlignedBuffer> exact = AllocateAlignedBuffer(manager, size_ * sizeof(Token), 0);
  if (!exact.ok()) return;
  AlignedBuffer storage = std::move(exact).value();
  memcpy(storage.data(), buffer_.data(), size_ * sizeof(Token));
  buffer_ = std::move(storage);
  capacity_ = size_;
}

// If growth fails, the stream ends up empty and failed, so the earlier tokens are lost too.
void TokenStream::resize(size_t count, const Token& fill) {
  if (count > capacity_ && !Grow(count)) return;
  for (size_t i = size_; i < count; ++i) data()[i] = fill;
  size_ = count;
}

bool TokenStream::Grow(size_t count) {
  // Failure is sticky: once set, no later call allocates, even if memory is available again.
  // Assigning a good stream clears it.
  if (failed_) return false;
  // Doubling keeps appends linear in time.
  size_t target = std::max<size_t>({count, 2 * capacity_, 64});
  // When the doubled size would overflow the byte count, the exact request is tried instead. With
  // capacity 64, a request for 65 normally gets 128.
  if (target > SIZE_MAX / sizeof(Token)) target = count;
  const VogMemoryManager* manager = manager_ != nullptr ? manager_ : &kPlainHeap;
  if (count > SIZE_MAX / sizeof(Token)) {
    failed_ = true;
  } else {
    ValueOrStatus<AlignedBuffer> grown = AllocateAlignedBuffer(manager, target * sizeof(Token), 0);
    if (grown.ok()) {
      AlignedBuffer storage = std::move(grown).value();
      if (size_ > 0) memcpy(storage.data(), buffer_.data(), size_ * sizeof(Token));
      buffer_ = std::move(storage);
      capacity_ = target;
      return true;
    }
    failed_ = true;
  }
  // A failed stream keeps nothing.
  buffer_.Free();
  // With size and capacity both zero, the next push_back calls Grow again, gets false and drops
  // its token.
  size_ = 0;
  capacity_ = 0;
  return false;
}

bool operator==(const Token& a, const Token& b) {
  return a.context_and_flag == b.context_and_flag && a.value == b.value;
}

// A failed stream differs from a good empty one, while managers and capacities play no part.
bool operator==(const TokenStream& a, const TokenStream& b) {
  if (a.size() != b.size() || a.failed() != b.failed()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace vog
