// SPDX-License-Identifier: BSD-3-Clause
// The three passes of the edge-preserving filter: weighted averages of a
// pixel and its neighbours, with weights that fall with the difference
// between their neighbourhoods, scaled per 8×8 block by the inverse-sigma
// plane.
#ifndef RENDER_EPF_STAGES_H_
#define RENDER_EPF_STAGES_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// A block whose inverse-sigma value lies below this is left unfiltered.
inline constexpr float kEpfMinSigma = -3.905242919921875f;

// Reach of each pass: 3, 2 and 1 rows and columns of input context.
inline constexpr size_t kEpfBorder[3] = {3, 2, 1};

// Room the distance rows of pass 1 need beyond `count` floats.
inline constexpr size_t kEpfDistancePadding = 16;

// Pass 1 in two steps: first, for every column x from −1 to count − 1, the
// distances from pixel x to its neighbours on the right and below (and
// above, unless the row above gave them), then the filter, which reads the
// distance to the left neighbour of x as the one to the right of x − 1 and
// the distance to the neighbour above as the one below of the row above:
// the same sums of the same differences in the same order, so the samples
// are those of the one-step filter. Each row holds count +
// kEpfDistancePadding floats, column x at entry x + 1.
struct EpfDistanceRows {
  float* right;
  // Filled for the next row's `above`.
  float* down;
  // Room for the distances to the neighbours above when `above` is null.
  float* up;
  // The `down` row of the row above, the same columns and samples, or null.
  const float* above;
};

// One row of one pass, for the row kernel of the stages CreateEpfStage
// makes (render/stage_factories.h).
struct EpfRowArgs {
  // rows[c][k] is row ypos − border + k of colour channel c, pointing at the
  // first column processed; the rows are readable `border` columns (and up
  // to 3 more on the right) around the processed span.
  const float* rows[3][7];
  // Output rows of the three channels, pointing at the first column.
  float* out[3];
  // Number of columns, a multiple of 4.
  size_t count;
  // Column of the first sample in frame coordinates (x + xpos), a multiple
  // of 4 and at least −16; may be negative at the left edge.
  int64_t first_column;
  // The inverse-sigma row of this block row; block column bx sits at index
  // bx + 2, so column X reads entry (X + 16) / 8.
  const float* sigma_row;
  // Strength per column of a block, (X mod 8), stored twice so that any 4
  // entries from index 0..7 are in range.
  const float* strength_pattern;
  // Weight of each channel's absolute differences.
  float channel_scale[3];
  // Pass 1 in two steps through these rows, or in one step when null.
  const EpfDistanceRows* distances = nullptr;
};

// Filters `args.count` columns with pass 0, 1 or 2.
void EpfFilterRow(size_t pass, const EpfRowArgs& args);
// Plain-loop twin, the test oracle.
void EpfFilterRowScalar(size_t pass, const EpfRowArgs& args);

// The strength of pass 0, 1 or 2 before the per-column pattern: the sigma
// scale of pass 0 or 2 widened to double and multiplied by 1.65, or 1.65 as a
// float for pass 1.
float EpfPassStrength(size_t pass, float pass0_sigma_scale, float pass2_sigma_scale);

}  // namespace vog

#endif  // RENDER_EPF_STAGES_H_
