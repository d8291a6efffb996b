// SPDX-License-Identifier: BSD-3-Clause
// A growable list of plain records whose storage comes from the caller's
// memory manager, for the feature lists (patch positions, spline segments)
// whose length hostile input decides.
#ifndef RENDER_FEATURE_LIST_H_
#define RENDER_FEATURE_LIST_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>
#include <utility>

#include <vog/memory_manager.h>

#include "core/aligned_buffer.h"
#include "core/status.h"

namespace vog {

// Like a std::vector of trivially copyable T, except that every growth is a
// Status: a failed allocation leaves the list as it was and is reported, never
// thrown. Storage grows geometrically on append, so the list never depends on
// a size announced in advance.
template <typename T>
class FeatureList {
  static_assert(std::is_trivially_copyable<T>::value, "records are copied bytewise");

 public:
  FeatureList() = default;
  explicit FeatureList(const VogMemoryManager* manager) : manager_(manager) {}
  FeatureList(FeatureList&&) noexcept = default;
  FeatureList& operator=(FeatureList&&) noexcept = default;
  FeatureList(const FeatureList&) = delete;
  FeatureList& operator=(const FeatureList&) = delete;

  // The manager of later growth; the entries in use are kept.
  void set_manager(const VogMemoryManager* manager) { manager_ = manager; }
  const VogMemoryManager* manager() const { return manager_; }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return storage_.template As<T>(); }
  const T* data() const { return storage_.template As<T>(); }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T& back() { return data()[size_ - 1]; }
  const T& back() const { return data()[size_ - 1]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

  // Room for at least n entries.
  Status Reserve(size_t n) {
    if (n <= capacity_) return STATUS_OK;
    if (n > SIZE_MAX / sizeof(T)) return VOG_FAILURE("list of %zu entries overflows", n);
    VOG_ASSIGN_OR_RETURN(AlignedBuffer grown, AllocateAlignedBuffer(manager_, n * sizeof(T), 0));
    if (size_ != 0) memcpy(grown.data(), storage_.data(), size_ * sizeof(T));
    storage_ = std::move(grown);
    capacity_ = n;
    return STATUS_OK;
  }

  Status PushBack(const T& value) {
    if (size_ == capacity_) {
      const size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : 2 * capacity_;
      VOG_RETURN_IF_ERROR(Reserve(doubled < 16 ? 16 : doubled));
    }
    data()[size_++] = value;
    return STATUS_OK;
  }

  // New entries are zero bytes.
  Status Resize(size_t n) {
    VOG_RETURN_IF_ERROR(Reserve(n));
    if (n > size_) memset(static_cast<void*>(data() + size_), 0, (n - size_) * sizeof(T));
    size_ = n;
    return STATUS_OK;
  }

  // Drops the last entry; the list must not be empty.
  void PopBack() { --size_; }
  // Keeps the first n entries, n <= size().
  void Truncate(size_t n) { size_ = n < size_ ? n : size_; }

  // Empties the list and keeps its storage.
  void Clear() { size_ = 0; }
  // Empties the list and gives its storage back.
  void Release() {
    storage_.Free();
    size_ = capacity_ = 0;
  }

 private:
  const VogMemoryManager* manager_ = nullptr;
  AlignedBuffer storage_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace vog

#endif  // RENDER_FEATURE_LIST_H_
