// SPDX-License-Identifier: BSD-3-Clause
// Sample planes that the group tasks of a frame take and give back, so that a
// frame allocates its group channels once per task running at a time rather
// than once per group.
#ifndef DECODE_GROUP_PLANE_POOL_H_
#define DECODE_GROUP_PLANE_POOL_H_

#include <stdint.h>

#include <mutex>
#include <vector>

#include <vog/memory_manager.h>

#include "core/image_plane.h"
#include "core/status.h"

namespace vog {

// Thread-safe: group tasks on any thread take and give at the same time.
// Holds no more planes than were ever out at once, however many planes of
// other origin are given to it.
class GroupPlanePool {
 public:
  GroupPlanePool() = default;
  GroupPlanePool(const GroupPlanePool&) = delete;
  GroupPlanePool& operator=(const GroupPlanePool&) = delete;

  // A plane of 4-byte samples sized xsize × ysize, its samples not
  // initialised: a given-back plane whose allocation holds that size when
  // there is one (the smallest such), else a new allocation from `manager`
  // of at least alloc_xsize × alloc_ysize, so that later, larger groups
  // can reuse it.
  ValueOrStatus<ImagePlane> Take(const VogMemoryManager* manager, uint64_t xsize, uint64_t ysize,
                                 uint64_t alloc_xsize, uint64_t alloc_ysize);
  // Keeps `plane` for a later Take, unless the pool already holds as many
  // planes as were ever out at once beside those out now; planes without
  // storage or of another sample size are dropped.
  void Give(ImagePlane&& plane);
  // Frees every plane held and keeps none of those given back from now on
  // (until Clear): called by a task that finds no group left to start, so
  // that the planes go back to the allocator on the task threads, beside
  // the groups still running, instead of all at once at the end.
  void StopKeeping();
  // Frees every plane held; planes are kept again.
  void Clear();
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ImagePlane> planes_;
  // Planes taken and not given back, and the most there ever were.
  size_t out_ = 0;
  size_t most_out_ = 0;
  bool keep_ = true;
};

}  // namespace vog

#endif  // DECODE_GROUP_PLANE_POOL_H_
