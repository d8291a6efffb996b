// SPDX-License-Identifier: BSD-3-Clause
// The pool of group sample planes.
#include "decode/group_plane_pool.h"

#include <algorithm>
#include <new>
#include <utility>

namespace vog {

// Recycles sample planes between concurrent tasks: Take hands out the smallest kept plane that
// fits or allocates one, and Give puts it back while the pool is below its peak demand. One mutex
// guards the list and the counters, while allocating and bulk freeing happen outside it.
// StopKeeping ends the recycling until Clear resets the counters.
ValueOrStatus<ImagePlane> GroupPlanePool::Take(const VogMemoryManager* manager, uint64_t xsize,
                                               uint64_t ysize, uint64_t alloc_xsize,
                                               uint64_t alloc_ysize) {
  // Checked before counting, so a refused size leaves out_ unchanged and the casts to uint32_t
  // below lose nothing.
  if (xsize > UINT32_MAX || ysize > UINT32_MAX) return VOG_FAILURE("group plane too large");
  ImagePlane plane;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    most_out_ = std::max(most_out_, ++out_);
    size_t best = planes_.size();
    for (size_t i = 0; i < planes_.size(); ++i) {
      const ImagePlane& p = planes_[i];
      if (p.allocated_xsize() < xsize || p.allocated_ysize() < ysize) continue;
      // best == planes_.size() means nothing fitting was found yet; areas are multiplied in 64
      // bits so they cannot wrap.
      if (best == planes_.size() ||
          uint64_t{p.allocated_xsize()} * p.allocated_ysize() <
              uint64_t{planes_[best].allocated_xsize()} * planes_[best].allocated_ysize()) {
        best = i;
      }
    }
    if (best != planes_.size()) {
      plane = std::move(planes_[best]);
      // Skipped for the last element, which would otherwise be moved onto itself.
      if (best + 1 != planes_.size()) planes_[best] = std::move(planes_.back());
      planes_.pop_back();
    }
  }
  if (!plane.HasStorage()) {
    ValueOrStatus<ImagePlane> made = CreatePlane(manager, std::max(xsize, alloc_xsize),
                                                 std::max(ysize, alloc_ysize), sizeof(int32_t), 0);
    if (!made.ok()) {
      std::lock_guard<std::mutex> lock(mutex_);
      --out_;
      return made.status();
    }
    plane = std::move(made).value();
  }
  VOG_RETURN_IF_ERROR(plane.ShrinkTo(static_cast<uint32_t>(xsize), static_cast<uint32_t>(ysize)));
  return plane;
}

void GroupPlanePool::Give(ImagePlane&& plane) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Planes not obtained from Take also arrive here, so the count stops at zero.
  if (out_ > 0) --out_;
  if (!keep_ || !plane.HasStorage() || plane.element_size() != sizeof(int32_t)) return;
  // With a peak of 2 and both out, three gives see 0 + 1, 1 + 0 and 2 + 0: the third plane is
  // dropped.
  if (planes_.size() + out_ >= most_out_) return;
  try {
    planes_.push_back(std::move(plane));
  } catch (const std::bad_alloc&) {
    // Without room in the list the plane is freed with `plane`.
  }
}

void GroupPlanePool::StopKeeping() {
  // Freed outside the lock.
  std::vector<ImagePlane> planes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    planes.swap(planes_);
    keep_ = false;
  }
}

void GroupPlanePool::Clear() {
  std::vector<ImagePlane> planes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    planes.swap(planes_);
    // A plane still out across Clear is dropped if given before any new Take, as 0 + 0 >= 0.
    out_ = 0;
    most_out_ = 0;
    keep_ = true;
  }
}

size_t GroupPlanePool::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return planes_.size();
}

}  // namespace vog
