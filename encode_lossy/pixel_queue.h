// SPDX-License-Identifier: BSD-3-Clause
// A first-in first-out queue of plain records for the patch search's flood
// fills, whose storage holds the entries still waiting rather than every
// entry ever queued.
#ifndef ENCODE_LOSSY_PIXEL_QUEUE_H_
#define ENCODE_LOSSY_PIXEL_QUEUE_H_

#include <stddef.h>
#include <string.h>

#include <vog/memory_manager.h>

#include "core/status.h"
#include "render/feature_list.h"

namespace vog {

template <typename T>
class PixelQueue {
 public:
  explicit PixelQueue(const VogMemoryManager* manager) : entries_(manager) {}

  bool empty() const { return head_ == entries_.size(); }
  // Entries waiting.
  size_t size() const { return entries_.size() - head_; }
  // Storage in entries, for the tests.
  size_t capacity() const { return entries_.capacity(); }

  Status Push(const T& value) { return entries_.PushBack(value); }

  // The oldest entry; the queue must not be empty. Once the entries taken
  // are many and outnumber those waiting, the waiting ones move to the
  // front, which costs no more than the taken ones did: the storage grows
  // with the most entries waiting at once (within about four times as
  // many, and 2^17), not with every entry ever queued.
  T Pop() {
    if (head_ >= kCompactEntries && head_ >= entries_.size() - head_) {
      const size_t waiting = entries_.size() - head_;
      memmove(static_cast<void*>(entries_.data()), entries_.data() + head_, waiting * sizeof(T));
      entries_.Truncate(waiting);
      head_ = 0;
    }
    return entries_[head_++];
  }

  void Clear() {
    entries_.Clear();
    head_ = 0;
  }

 private:
  // Fewer entries taken are left where they are.
  static constexpr size_t kCompactEntries = size_t{1} << 16;

  FeatureList<T> entries_;
  size_t head_ = 0;
};

}  // namespace vog

#endif  // ENCODE_LOSSY_PIXEL_QUEUE_H_
