// SPDX-License-Identifier: BSD-3-Clause
// Objects allocated through a VogMemoryManager and owned by unique pointers
// that return them to it.
#ifndef CORE_MEMORY_OWNED_H_
#define CORE_MEMORY_OWNED_H_

#include <stddef.h>
#include <stdint.h>

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include <vog/memory_manager.h>

#include "core/allocator.h"

namespace vog {

namespace memory_owned_internal {

// The caller's allocator promises no alignment, so every block is
// over-allocated, the object placed at the next suitable boundary and the
// block's own address stored just before it.
inline constexpr size_t kAlignment = alignof(std::max_align_t);
inline constexpr size_t kHeader = (sizeof(void*) + kAlignment - 1) / kAlignment * kAlignment;

inline void* AllocateAligned(const VogMemoryManager* manager, size_t size) {
  if (size > SIZE_MAX - kHeader - kAlignment) return nullptr;
  void* raw = MemoryManagerAlloc(manager, size + kHeader + kAlignment);
  if (raw == nullptr) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + kHeader;
  const uintptr_t aligned = (start + kAlignment - 1) / kAlignment * kAlignment;
  void* object = reinterpret_cast<void*>(aligned);
  static_cast<void**>(object)[-1] = raw;
  return object;
}

inline void FreeAligned(const VogMemoryManager* manager, void* object) {
  MemoryManagerFree(manager, static_cast<void**>(object)[-1]);
}

}  // namespace memory_owned_internal

// Destroys the object and returns its block to the manager it came from. A
// pointer to a polymorphic base finds the block through the whole object, so
// a MemoryManagerPtr<Derived> may become a MemoryManagerPtr<Base>.
template <typename T>
struct MemoryManagerDeleter {
  const VogMemoryManager* manager = nullptr;

  MemoryManagerDeleter() = default;
  explicit MemoryManagerDeleter(const VogMemoryManager* owner) : manager(owner) {}
  template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  MemoryManagerDeleter(const MemoryManagerDeleter<U>& other)  // NOLINT: converts like T*
      : manager(other.manager) {}

  void operator()(T* object) const {
    if (object == nullptr) return;
    void* whole = WholeObject(object);
    object->~T();
    memory_owned_internal::FreeAligned(manager, whole);
  }

 private:
  static void* WholeObject(T* object) {
    if constexpr (std::is_polymorphic<T>::value) {
      static_assert(std::has_virtual_destructor<T>::value, "deleted through a base");
      return dynamic_cast<void*>(object);
    } else {
      return object;
    }
  }
};

template <typename T>
using MemoryManagerPtr = std::unique_ptr<T, MemoryManagerDeleter<T>>;

// Constructs a T in memory from `manager`; null when the allocation or the
// constructor fails (a throwing constructor is caught here).
template <typename T, typename... Args>
MemoryManagerPtr<T> NewWithMemoryManager(const VogMemoryManager* manager, Args&&... args) {
  static_assert(alignof(T) <= memory_owned_internal::kAlignment, "over-aligned type");
  void* block = memory_owned_internal::AllocateAligned(manager, sizeof(T));
  MemoryManagerDeleter<T> deleter{manager};
  if (block == nullptr) return MemoryManagerPtr<T>(nullptr, deleter);
  try {
    T* object = new (block) T(std::forward<Args>(args)...);
    return MemoryManagerPtr<T>(object, deleter);
  } catch (...) {
    memory_owned_internal::FreeAligned(manager, block);
    return MemoryManagerPtr<T>(nullptr, deleter);
  }
}

}  // namespace vog

#endif  // CORE_MEMORY_OWNED_H_
