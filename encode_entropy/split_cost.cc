// SPDX-License-Identifier: BSD-3-Clause
// Split costs of tree learning, one kernel per SIMD target, and its scalar
// twin.
#include "encode_entropy/split_cost.h"

#include "encode_entropy/fast_log2.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "encode_entropy/split_cost.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "encode_entropy/fast_log2-inl.h"

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Lane j evaluates split j; the loop over tokens runs inside the lane, so the
// order of additions is the scalar one whatever the vector width.
template <class DF, class VI>
HWY_INLINE hn::Vec<DF> TokenCostVector(DF df, VI count, VI total) {
  const auto c = hn::ConvertTo(df, count);
  const auto t = hn::ConvertTo(df, total);
  const auto ratio = hn::Max(hn::Div(c, hn::Max(t, hn::Set(df, 1.0f))),
                             hn::Set(df, 1.0f / 4096.0f));
  const auto cost = hn::Neg(hn::Mul(c, FastLog2Vector(df, ratio)));
  const auto skip = hn::Or(hn::Eq(c, hn::Zero(df)), hn::Eq(c, t));
  return hn::IfThenZeroElse(skip, cost);
}

static void AccumulateSplitCosts(const int32_t* HWY_RESTRICT right, size_t stride,
                          const int32_t* HWY_RESTRICT node_counts, size_t num_tokens,
                          const int32_t* HWY_RESTRICT right_total, int32_t node_total,
                          size_t num_splits, float* HWY_RESTRICT cost_right,
                          float* HWY_RESTRICT cost_left) {
  // Capped at kSplitCostPadding lanes, so that the padding is a multiple of
  // the lane count also where SVE vectors hold more.
  const hn::CappedTag<float, kSplitCostPadding> df;
  const hn::RebindToSigned<decltype(df)> di;
  const size_t lanes = hn::Lanes(df);
  const auto node_total_v = hn::Set(di, node_total);
  // Padded to kSplitCostPadding lanes.
  for (size_t j = 0; j < num_splits; j += lanes) {
    const auto total_r = hn::LoadU(di, right_total + j);
    const auto total_l = hn::Sub(node_total_v, total_r);
    auto acc_r = hn::LoadU(df, cost_right + j);
    auto acc_l = hn::LoadU(df, cost_left + j);
    for (size_t t = 0; t < num_tokens; ++t) {
      const auto count_r = hn::LoadU(di, right + t * stride + j);
      const auto count_l = hn::Sub(hn::Set(di, node_counts[t]), count_r);
      acc_r = hn::Add(acc_r, TokenCostVector(df, count_r, total_r));
      acc_l = hn::Add(acc_l, TokenCostVector(df, count_l, total_l));
    }
    hn::StoreU(acc_r, df, cost_right + j);
    hn::StoreU(acc_l, df, cost_left + j);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(AccumulateSplitCosts);

float TokenCost(int32_t count, int32_t total) {
  if (count == 0 || count == total) return 0.0f;
  const float c = static_cast<float>(count);
  const float t = static_cast<float>(total);
  float ratio = c / (t < 1.0f ? 1.0f : t);
  if (ratio < 1.0f / 4096.0f) ratio = 1.0f / 4096.0f;
  const float log = FastLog2(ratio);
  return -(c * log);
}

void AccumulateSplitCosts(const int32_t* right, size_t stride, const int32_t* node_counts,
                          size_t num_tokens, const int32_t* right_total, int32_t node_total,
                          size_t num_splits, float* cost_right, float* cost_left) {
  HWY_DYNAMIC_DISPATCH(AccumulateSplitCosts)(right, stride, node_counts, num_tokens,
                                             right_total, node_total, num_splits, cost_right,
                                             cost_left);
}

void AccumulateSplitCostsScalar(const int32_t* right, size_t stride, const int32_t* node_counts,
                                size_t num_tokens, const int32_t* right_total, int32_t node_total,
                                size_t num_splits, float* cost_right, float* cost_left) {
  for (size_t j = 0; j < num_splits; ++j) {
    const int32_t total_r = right_total[j];
    const int32_t total_l = node_total - total_r;
    for (size_t t = 0; t < num_tokens; ++t) {
      const int32_t count_r = right[t * stride + j];
      cost_right[j] += TokenCost(count_r, total_r);
      cost_left[j] += TokenCost(node_counts[t] - count_r, total_l);
    }
  }
}

}  // namespace vog
#endif  // HWY_ONCE
