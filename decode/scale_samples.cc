// SPDX-License-Identifier: BSD-3-Clause
// Integer-to-float sample scaling, one kernel per SIMD target.
#include "decode/scale_samples.h"

#undef HWY_TARGET_INCLUDE
// Converts integers to floats and multiplies them by a factor. Highway's foreach_target.h includes
// the file named here again for each SIMD target, compiling the kernel every time, while the
// HWY_ONCE part is compiled once and picks a kernel at run time.
#define HWY_TARGET_INCLUDE "decode/scale_samples.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

static void ScaleSamples(const int32_t* in, float* out, size_t count, float factor) {
  const hn::ScalableTag<float> d;
  const hn::RebindToSigned<decltype(d)> di;
  const size_t lanes = hn::Lanes(d);
  const auto f = hn::Set(d, factor);
  size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    hn::StoreU(hn::Mul(hn::ConvertTo(d, hn::LoadU(di, in + i)), f), d, out + i);
  }
  // The last count % lanes samples go singly, because a whole vector would read and write past
  // count.
  for (; i < count; ++i) out[i] = static_cast<float>(in[i]) * factor;
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(ScaleSamples);

void ScaleSamples(const int32_t* in, float* out, size_t count, float factor) {
  HWY_DYNAMIC_DISPATCH(ScaleSamples)(in, out, count, factor);
}

void ScaleSamplesScalar(const int32_t* in, float* out, size_t count, float factor) {
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) * factor;
}

}  // namespace vog
#endif  // HWY_ONCE
