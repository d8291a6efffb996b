// SPDX-License-Identifier: BSD-3-Clause
// Selections, minima and maxima written as arithmetic, for per-sample
// decisions that follow the data: a compiler turns a plain `c ? a : b` into
// a branch when it guesses the condition predictable, and a mispredicted
// branch in a serial decoding loop costs more than the few extra
// instructions of a mask.
#ifndef CORE_BRANCHLESS_H_
#define CORE_BRANCHLESS_H_

#include <stdint.h>

#include <type_traits>

#include "core/always_inline.h"

namespace vog {

// a when c holds, else b.
template <typename T>
VOG_ALWAYS_INLINE T SelectBranchless(bool c, T a, T b) {
  static_assert(std::is_integral<T>::value, "integers only");
  using U = typename std::make_unsigned<T>::type;
  const U mask = static_cast<U>(0) - static_cast<U>(c);
  const U ua = static_cast<U>(a), ub = static_cast<U>(b);
  return static_cast<T>(ub ^ ((ua ^ ub) & mask));
}

template <typename T>
VOG_ALWAYS_INLINE T MinBranchless(T a, T b) {
  return SelectBranchless(a < b, a, b);
}

template <typename T>
VOG_ALWAYS_INLINE T MaxBranchless(T a, T b) {
  return SelectBranchless(a < b, b, a);
}

}  // namespace vog

#endif  // CORE_BRANCHLESS_H_
