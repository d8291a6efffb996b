// SPDX-License-Identifier: BSD-3-Clause
// The weighted predictor's run terms, one kernel per SIMD target, with its
// scalar version.
#include "decode/weighted_predictor_run.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each further SIMD target, so everything
// between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is compiled once per target, each time in
// its own HWY_NAMESPACE. The include guard below keeps the scalar helpers to one definition across
// those passes, and HWY_ONCE does the same for the public functions.
#define HWY_TARGET_INCLUDE "decode/weighted_predictor_run.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef DECODE_WEIGHTED_PREDICTOR_RUN_ONE_
#define DECODE_WEIGHTED_PREDICTOR_RUN_ONE_
namespace vog {
namespace {

// Negates in unsigned arithmetic because -INT32_MIN does not fit in int32_t; here it gives 2^31.
uint32_t Magnitude(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return v < 0 ? 0u - u : u;
}

// Entry i alone: the scalar version, and the vector kernels' tail.
inline void FillWeightedRunTermAt(const int32_t* above, const int32_t* te, size_t i,
                                  WeightedRunTerms* t) {
  // A signed index for the left neighbours: at i = 0 they are the samples
  // before the run.
  const ptrdiff_t left = static_cast<ptrdiff_t>(i) - 1;
  // Widened before the multiplication, since eight times a 32-bit sample can need 35 bits.
  const int64_t n = int64_t{above[i]} * 8;
  const int64_t ne = int64_t{above[i + 1]} * 8;
  const int32_t te_n = te[i], te_ne = te[i + 1], te_nw = te[left];
  t->n[i] = n;
  t->ne_minus_n[i] = ne - n;
  t->true_n_ne[i] = int64_t{te_n} + te_ne;
  t->true_n_nw[i] = int64_t{te_n} + te_nw;
  // The right shift rounds down, not towards zero: true errors summing to -1 give -7 >> 5 = -1, so
  // p3 is n + 1. The vector kernel has to round the same way.
  t->p3[i] = n - ((int64_t{te_nw} * 7 + int64_t{te_n} * 7 + int64_t{te_ne} * 7) >> 5);
  t->lo[i] = n < ne ? n : ne;
  t->hi[i] = n < ne ? ne : n;
  t->true_n[i] = te_n;
  t->true_n_xor_nw[i] = te_n ^ te_nw;
  // Ties keep the earlier one: N, then NW, then NE.
  int32_t chosen = te_n;
  uint32_t chosen_abs = Magnitude(te_n);
  // chosen_abs moves along with chosen, so NE is compared with the winner so far: N = 3, NW = -5,
  // NE = 5 keeps -5.
  if (Magnitude(te_nw) > chosen_abs) chosen = te_nw, chosen_abs = Magnitude(te_nw);
  if (Magnitude(te_ne) > chosen_abs) chosen = te_ne, chosen_abs = Magnitude(te_ne);
  t->largest[i] = chosen;
  t->largest_magnitude[i] = chosen_abs;
  const uint32_t n32 = static_cast<uint32_t>(above[i]);
  // Subtracting as unsigned makes the difference wrap where signed overflow would be undefined:
  // INT32_MIN - 1 becomes INT32_MAX.
  t->nw_minus_n[i] = static_cast<int32_t>(static_cast<uint32_t>(above[left]) - n32);
  t->n_minus_ne[i] = static_cast<int32_t>(n32 - static_cast<uint32_t>(above[i + 1]));
}

}  // namespace
}  // namespace vog
#endif  // DECODE_WEIGHTED_PREDICTOR_RUN_ONE_

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Must give the same entries as FillWeightedRunTermAt, which also finishes its tail, so a change
// to a term belongs in both. HWY_RESTRICT requires that *t overlaps neither input row.
static void FillWeightedRunTerms(const int32_t* HWY_RESTRICT above,
                                 const int32_t* HWY_RESTRICT te,
                                 size_t count, WeightedRunTerms* HWY_RESTRICT t) {
  const hn::ScalableTag<int64_t> d64;
  const hn::Rebind<uint64_t, decltype(d64)> du64;
  // The 32-bit tags have as many lanes as d64, so lane k of every vector, narrow or wide, belongs
  // to sample i + k.
  const hn::Rebind<int32_t, decltype(d64)> d32;
  const hn::Rebind<uint32_t, decltype(d64)> du32;
  const size_t lanes = hn::Lanes(d64);
  // 8v through unsigned lanes, where the shift of a negative value is defined.
  auto eighths = [&](hn::Vec<decltype(d32)> v) {
    return hn::BitCast(d64, hn::ShiftLeft<3>(hn::BitCast(du64, hn::PromoteTo(d64, v))));
  };
  // sign is all ones for a negative lane, so this computes ~v + 1: -6 gives 5 + 1 = 6. Unsigned
  // lanes hold the 2^31 of INT32_MIN.
  auto magnitude = [&](hn::Vec<decltype(d32)> v) {
    const auto sign = hn::BitCast(du32, hn::ShiftRight<31>(v));
    return hn::Sub(hn::Xor(hn::BitCast(du32, v), sign), sign);
  };
  size_t i = 0;
  // Only whole vectors that fit: the NE loads at i + 1 then end at index i + lanes, at most count,
  // the last readable entry.
  for (; i + lanes <= count; i += lanes) {
    const auto n32 = hn::LoadU(d32, above + i);
    const auto ne32 = hn::LoadU(d32, above + i + 1);
    const auto nw32 = hn::LoadU(d32, above + i - 1);
    const auto n = eighths(n32);
    const auto ne = eighths(ne32);
    // Wrapping differences through unsigned lanes.
    hn::StoreU(hn::BitCast(d32, hn::Sub(hn::BitCast(du32, nw32), hn::BitCast(du32, n32))), d32,
               t->nw_minus_n + i);
    hn::StoreU(hn::BitCast(d32, hn::Sub(hn::BitCast(du32, n32), hn::BitCast(du32, ne32))), d32,
               t->n_minus_ne + i);
    const auto te_n32 = hn::LoadU(d32, te + i);
    const auto te_ne32 = hn::LoadU(d32, te + i + 1);
    const auto te_nw32 = hn::LoadU(d32, te + i - 1);
    const auto te_n = hn::PromoteTo(d64, te_n32);
    const auto te_ne = hn::PromoteTo(d64, te_ne32);
    const auto te_nw = hn::PromoteTo(d64, te_nw32);
    hn::StoreU(n, d64, t->n + i);
    hn::StoreU(hn::Sub(ne, n), d64, t->ne_minus_n + i);
    const auto n_ne = hn::Add(te_n, te_ne);
    hn::StoreU(n_ne, d64, t->true_n_ne + i);
    hn::StoreU(hn::Add(te_n, te_nw), d64, t->true_n_nw + i);
    // 7s as 8s - s: |s| < 2^34, so nothing overflows.
    const auto sum = hn::Add(n_ne, te_nw);
    const auto seven_sum = hn::Sub(hn::BitCast(d64, hn::ShiftLeft<3>(hn::BitCast(du64, sum))), sum);
    hn::StoreU(hn::Sub(n, hn::ShiftRight<5>(seven_sum)), d64, t->p3 + i);
    hn::StoreU(hn::Min(n, ne), d64, t->lo + i);
    hn::StoreU(hn::Max(n, ne), d64, t->hi + i);
    hn::StoreU(te_n32, d32, t->true_n + i);
    hn::StoreU(hn::Xor(te_n32, te_nw32), d32, t->true_n_xor_nw + i);
    const auto mag_n = magnitude(te_n32);
    const auto mag_nw = magnitude(te_nw32);
    const auto mag_ne = magnitude(te_ne32);
    // Compared as unsigned, since 2^31 would be negative in a signed lane. The mask is then
    // rebound to the signed tag of the values it selects.
    const auto take_nw = hn::RebindMask(d32, hn::Gt(mag_nw, mag_n));
    auto chosen = hn::IfThenElse(take_nw, te_nw32, te_n32);
    auto chosen_mag = hn::Max(mag_nw, mag_n);
    const auto take_ne = hn::RebindMask(d32, hn::Gt(mag_ne, chosen_mag));
    chosen = hn::IfThenElse(take_ne, te_ne32, chosen);
    chosen_mag = hn::Max(mag_ne, chosen_mag);
    hn::StoreU(chosen, d32, t->largest + i);
    hn::StoreU(chosen_mag, du32, t->largest_magnitude + i);
  }
  // With 4 lanes and count = 6, entries 4 and 5 are done here; a count below the lane number is
  // done here entirely.
  for (; i < count; ++i) FillWeightedRunTermAt(above, te, i, t);
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(FillWeightedRunTerms);

void FillWeightedRunTerms(const int32_t* above, const int32_t* true_above, size_t count,
                          WeightedRunTerms* terms) {
  // Picks, at run time, the kernel compiled for the best target the CPU supports.
  HWY_DYNAMIC_DISPATCH(FillWeightedRunTerms)(above, true_above, count, terms);
}

void FillWeightedRunTermsScalar(const int32_t* above, const int32_t* true_above, size_t count,
                                WeightedRunTerms* terms) {
  for (size_t i = 0; i < count; ++i) FillWeightedRunTermAt(above, true_above, i, terms);
}

}  // namespace vog
#endif  // HWY_ONCE
