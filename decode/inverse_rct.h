// SPDX-License-Identifier: BSD-3-Clause
// Inverse reversible colour transforms: seven integer lifting variants, each
// combined with one of six channel permutations.
#ifndef DECODE_INVERSE_RCT_H_
#define DECODE_INVERSE_RCT_H_

#include <stddef.h>
#include <stdint.h>

#include "core/parallel_tasks.h"
#include "core/status.h"
#include "decode/modular_image.h"

namespace vog {

// Restores channels begin_c .. begin_c + 2 in place. rct_type / 7 is the
// permutation (0..5), rct_type % 7 the lifting variant.
Status InverseRct(ModularImage* image, size_t begin_c, uint32_t rct_type,
                  const ParallelRunnerHandle* runner);

// Undoes lifting variant 1..6 on `width` samples. Each output row may be the
// input row of another channel: every input of a position is read before an
// output of it is written. Arithmetic wraps in 32 bits.
void InverseRctRow(uint32_t variant, const int32_t* in0, const int32_t* in1, const int32_t* in2,
                   int32_t* out0, int32_t* out1, int32_t* out2, size_t width);
void InverseRctRowScalar(uint32_t variant, const int32_t* in0, const int32_t* in1,
                         const int32_t* in2, int32_t* out0, int32_t* out1, int32_t* out2,
                         size_t width);

// Channel offsets that receive outputs 0, 1 and 2 for a permutation 0..5.
void RctPermutation(uint32_t permutation, size_t out[3]);

}  // namespace vog

#endif  // DECODE_INVERSE_RCT_H_
