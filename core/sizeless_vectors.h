// SPDX-License-Identifier: BSD-3-Clause
// Whether a SIMD target's vectors are sizeless types, as SVE's (and RISC-V
// V's) are: such vectors cannot be array elements or class members, cannot
// be captured by copy and have no sizeof. Kernels that keep vectors in
// arrays test VOG_SIZELESS_VECTORS(HWY_TARGET) and take their other path
// where it holds; a file whose kernels have no such path leaves these
// targets out (render/epf_stages.cc shows how).
#ifndef CORE_SIZELESS_VECTORS_H_
#define CORE_SIZELESS_VECTORS_H_

#include <hwy/detect_targets.h>

#define VOG_SIZELESS_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128 | HWY_RVV)
#define VOG_SIZELESS_VECTORS(target) (((target) & VOG_SIZELESS_TARGETS) != 0)

#endif  // CORE_SIZELESS_VECTORS_H_
