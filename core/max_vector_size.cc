// SPDX-License-Identifier: BSD-3-Clause
// Vector width of each compiled SIMD target, chosen at run time.
#include "core/row_stride.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "core/max_vector_size.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Per-target functions are static: only the dispatch table refers to them.
static size_t MaxVectorSize() {
  const hn::ScalableTag<uint8_t> d;
  return hn::Lanes(d);
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(MaxVectorSize);

size_t MaxVectorSize() { return HWY_DYNAMIC_DISPATCH(MaxVectorSize)(); }

}  // namespace vog
#endif  // HWY_ONCE
