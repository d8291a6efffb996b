// SPDX-License-Identifier: BSD-3-Clause
// The squeeze transform's channel bookkeeping and its inverse, which merges
// each average channel with its residual channel.
#ifndef DECODE_SQUEEZE_H_
#define DECODE_SQUEEZE_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/parallel_tasks.h"
#include "core/status.h"
#include "decode/modular_image.h"

namespace vog {

// The smooth tendency a residual is coded against, from the left sample B,
// the average a and the next average n (64-bit, truncating divisions).
int64_t SqueezeTendency(int64_t left, int64_t avg, int64_t next);

std::vector<SqueezeStep> DefaultSqueezeSteps(const ModularImage& image);

// Halves the channels of each step and inserts their residual channels; an
// empty list is first replaced by the default steps.
Status MetaApplySqueeze(ModularImage* image, std::vector<SqueezeStep>* steps);
Status InverseSqueeze(ModularImage* image, const std::vector<SqueezeStep>& steps,
                      const ParallelRunnerHandle* runner);

// Rows merged at once by the horizontal kernel.
constexpr size_t kSqueezeRows = 8;

// The scalar merge of one pair: first and second output from the left
// neighbour, the average, the next average and the residual.
void SqueezeMergePair(int64_t left, int64_t avg, int64_t next, int32_t residual, int32_t* first,
                      int32_t* second);

// The horizontal merge of eight rows stored transposed: entry x * 8 + i is
// column x of row i in `avg` (wa columns), `residual` (wr columns, wa =
// (wa + wr + 1) / 2) and `out` (wa + wr columns). No overlap.
void InverseSqueezeRows8(const int32_t* avg, const int32_t* residual, size_t wa, size_t wr,
                         int32_t* out);
void InverseSqueezeRows8Scalar(const int32_t* avg, const int32_t* residual, size_t wa, size_t wr,
                               int32_t* out);

// One output row pair of the vertical merge: for every x < w, first[x] and
// second[x] from the average row, the next average row, the output row above
// (`top`) and the residual row. Rows may not overlap the outputs.
void InverseSqueezeRow(const int32_t* avg, const int32_t* next, const int32_t* top,
                       const int32_t* residual, int32_t* first, int32_t* second, size_t w);
void InverseSqueezeRowScalar(const int32_t* avg, const int32_t* next, const int32_t* top,
                             const int32_t* residual, int32_t* first, int32_t* second, size_t w);

// Merges average channel c with residual channel r into channel c.
Status InverseSqueezeHorizontal(ModularImage* image, size_t c, size_t r,
                                const ParallelRunnerHandle* runner);
Status InverseSqueezeVertical(ModularImage* image, size_t c, size_t r,
                              const ParallelRunnerHandle* runner);

}  // namespace vog

#endif  // DECODE_SQUEEZE_H_
