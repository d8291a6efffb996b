// SPDX-License-Identifier: BSD-3-Clause
// A VogMemoryManager for tests: counts allocations, checks that every block is
// freed exactly once through the manager that made it, and can fail the Nth
// allocation.
#ifndef TESTING_COUNTING_MEMORY_MANAGER_H_
#define TESTING_COUNTING_MEMORY_MANAGER_H_

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <set>

#include <vog/memory_manager.h>

namespace vog {
namespace testing {

class CountingMemoryManager {
 public:
  CountingMemoryManager();
  ~CountingMemoryManager();

  // The record to hand to the code under test.
  const VogMemoryManager* manager() const { return &record_; }
  VogMemoryManager record() const { return record_; }

  // Makes allocation number `n` (0-based, counted from now) and every later
  // one fail; a negative value never fails.
  void FailFromAllocation(int64_t n);

  size_t num_allocations() const;
  size_t num_frees() const;
  size_t num_live() const;
  size_t live_bytes() const;
  // The most bytes live at once.
  size_t peak_bytes() const;
  // Frees of blocks this manager did not hand out (or freed twice).
  size_t num_foreign_frees() const;

 private:
  static void* Alloc(void* opaque, size_t size);
  static void Free(void* opaque, void* address);

  VogMemoryManager record_;
  mutable std::mutex mutex_;
  std::set<void*> live_;
  size_t live_bytes_ = 0;
  size_t peak_bytes_ = 0;
  size_t allocations_ = 0;
  size_t frees_ = 0;
  size_t foreign_frees_ = 0;
  int64_t fail_from_ = -1;
};

}  // namespace testing
}  // namespace vog

#endif  // TESTING_COUNTING_MEMORY_MANAGER_H_
