// SPDX-License-Identifier: BSD-3-Clause
// Global operator new and delete with an allocation budget.
#include "testing/failing_operator_new.h"

#include <stdlib.h>

#include <new>

namespace {

long g_allocations_left = -1;

}  // namespace

namespace vog {
namespace testing {

void SetOperatorNewAllocationsLeft(long n) { g_allocations_left = n; }
long OperatorNewAllocationsLeft() { return g_allocations_left; }

}  // namespace testing
}  // namespace vog

namespace {

// One budget for every form of operator new; null once it is spent.
void* AllocateWithinBudget(size_t size) {
  if (g_allocations_left == 0) return nullptr;
  if (g_allocations_left > 0) --g_allocations_left;
  return malloc(size == 0 ? 1 : size);
}

}  // namespace

// Every form is replaced, so that each delete below frees what a matching
// replaced new returned.
void* operator new(size_t size) {
  void* p = AllocateWithinBudget(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) {
  void* p = AllocateWithinBudget(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return AllocateWithinBudget(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return AllocateWithinBudget(size);
}
// Not inlined: the compiler would otherwise pair its own idea of operator new
// with this free and warn of a mismatch.
__attribute__((noinline)) void operator delete(void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete[](void* p, size_t) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept {
  free(p);
}
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept {
  free(p);
}
