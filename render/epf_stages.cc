// SPDX-License-Identifier: BSD-3-Clause
// Edge-preserving filter stages: per-target row kernels of the three passes,
// their plain-loop twin and the stage that runs them.
#include "render/epf_stages.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/sizeless_vectors.h"
#include "render/list_resize.h"
#include "render/stage_factories.h"

// The row kernels keep their vectors in a class (EpfLanes), and sizeless
// vectors cannot be class members. Their vectors hold four lanes on every
// target, so SVE would bring nothing over NEON: the SVE targets are left out
// of this file (before Highway's dispatch tables are set up), and on
// processors with SVE the dispatcher takes the NEON kernels.
#undef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (VOG_HWY_DISABLED_TARGETS | VOG_SIZELESS_TARGETS)

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/epf_stages.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef RENDER_EPF_OFFSETS_ONCE_
#define RENDER_EPF_OFFSETS_ONCE_
namespace vog {
namespace {

// (row, column) offsets from the centre.
struct EpfOffset {
  int dy;
  int dx;
};

// Pass 0 compares plus-shaped neighbourhoods of twelve neighbours within a
// diamond of radius 2; pass 1 compares the plus shapes of the four direct
// neighbours; pass 2 compares single samples of the four direct neighbours.
constexpr EpfOffset kPass0Neighbours[12] = {{-2, 0}, {-1, -1}, {-1, 0}, {-1, 1}, {0, -2}, {0, -1},
                                            {0, 1},  {0, 2},   {1, -1}, {1, 0},  {1, 1},  {2, 0}};
constexpr EpfOffset kPass0Plus[5] = {{0, 0}, {-1, 0}, {0, -1}, {1, 0}, {0, 1}};
constexpr EpfOffset kDirectNeighbours[4] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
constexpr EpfOffset kPass1Plus[5] = {{-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}};

}  // namespace
}  // namespace vog
#endif  // RENDER_EPF_OFFSETS_ONCE_

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Rows are filtered in whole vectors; four columns share one sigma value,
// so a vector of more than four lanes spans several sigma values, and the
// tail of a row (count is a multiple of 4 only) takes four-lane vectors.
using WideTag = hn::ScalableTag<float>;
using QuadTag = hn::CappedTag<float, 4>;

// The weight of a neighbour at distance `distance`: 1 + k·distance, or +0
// once that has its sign bit set.
template <class D>
HWY_INLINE hn::Vec<D> Weight(D d, hn::Vec<D> k, hn::Vec<D> distance) {
  const hn::RebindToSigned<D> di;
  const hn::Vec<D> w = hn::MulAdd(k, distance, hn::Set(d, 1.0f));
  // The sign bit as a whole-lane mask (IfNegativeThenElse of this Highway
  // looks at every bit of the lane on SSSE3).
  const auto negative = hn::RebindMask(d, hn::Lt(hn::BitCast(di, w), hn::Zero(di)));
  return hn::IfThenZeroElse(negative, w);
}

// One vector of columns of pass kPass, in two steps that keep few vectors
// live: first the distance of every neighbour, channel by channel (passes
// 0 and 1 compare the plus shapes around the centre and around the
// neighbour, pass 2 single samples), then the weights and the weighted
// sums, neighbour by neighbour in the order of their tables. Each lane does
// the same operations in the same order as the plain loop's, whatever the
// vector width and however the steps are grouped, so neither changes a
// result. Neighbours and shape points are unrolled through index sequences
// so that every offset is a constant of the generated code.
template <class D, size_t kPass, size_t kNeighbours, size_t kPlus>
struct EpfLanes {
  using V = hn::Vec<D>;
  static constexpr int kBorder = static_cast<int>(kEpfBorder[kPass]);

  HWY_INLINE EpfLanes(const EpfRowArgs& a, const EpfOffset (&neighbours)[kNeighbours],
                      const EpfOffset (&plus)[kPlus], size_t x)
      : a(a), neighbours(neighbours), plus(plus), x(x) {}

  HWY_INLINE V At(size_t c, int dy, int dx) const {
    return hn::LoadU(D(), a.rows[c][kBorder + dy] + x + dx);
  }

  // |here − there| summed over the shape points in order.
  template <size_t... P>
  HWY_INLINE V ShapeDifference(size_t c, const V (&here)[kPlus], EpfOffset n,
                               std::index_sequence<P...>) const {
    V sad = hn::Abs(hn::Sub(here[0], At(c, n.dy + plus[0].dy, n.dx + plus[0].dx)));
    ((sad = hn::Add(sad, hn::Abs(hn::Sub(here[P + 1],
                                         At(c, n.dy + plus[P + 1].dy, n.dx + plus[P + 1].dx))))),
     ...);
    return sad;
  }

  template <size_t... P>
  HWY_INLINE void LoadShape(size_t c, V (&here)[kPlus], std::index_sequence<P...>) const {
    ((here[P] = At(c, plus[P].dy, plus[P].dx)), ...);
  }

  // Adds channel kC's share to every neighbour's distance (channel 0 starts
  // it from zero).
  template <size_t kC, size_t... I>
  HWY_INLINE void AddChannelDistances(V (&distance)[kNeighbours], std::index_sequence<I...>) const {
    const D d;
    const V scale = hn::Set(d, a.channel_scale[kC]);
    if (kPass == 2) {
      const V centre = At(kC, 0, 0);
      if (kC == 0) {
        ((distance[I] = hn::Mul(
              hn::Abs(hn::Sub(At(kC, neighbours[I].dy, neighbours[I].dx), centre)), scale)),
         ...);
      } else {
        ((distance[I] = hn::MulAdd(
              hn::Abs(hn::Sub(At(kC, neighbours[I].dy, neighbours[I].dx), centre)), scale,
              distance[I])),
         ...);
      }
    } else {
      V here[kPlus];
      LoadShape(kC, here, std::make_index_sequence<kPlus>());
      ((distance[I] = hn::MulAdd(
            ShapeDifference(kC, here, neighbours[I], std::make_index_sequence<kPlus - 1>()), scale,
            kC == 0 ? hn::Zero(d) : distance[I])),
       ...);
    }
  }

  HWY_INLINE void AddNeighbour(EpfOffset n, V k, V distance, V& total, V (&sum)[3]) const {
    const V w = Weight(D(), k, distance);
    total = hn::Add(total, w);
    sum[0] = hn::MulAdd(w, At(0, n.dy, n.dx), sum[0]);
    sum[1] = hn::MulAdd(w, At(1, n.dy, n.dx), sum[1]);
    sum[2] = hn::MulAdd(w, At(2, n.dy, n.dx), sum[2]);
  }

  template <size_t... I>
  HWY_INLINE void AddNeighbours(V k, const V (&distance)[kNeighbours], V& total, V (&sum)[3],
                                std::index_sequence<I...>) const {
    (AddNeighbour(neighbours[I], k, distance[I], total, sum), ...);
  }

  // The lanes of `unfiltered` keep their centre sample.
  HWY_INLINE void Filter(V k, hn::Mask<D> unfiltered) const {
    const D d;
    const auto each = std::make_index_sequence<kNeighbours>();
    V distance[kNeighbours];
    AddChannelDistances<0>(distance, each);
    AddChannelDistances<1>(distance, each);
    AddChannelDistances<2>(distance, each);
    V total = hn::Set(d, 1.0f);
    V sum[3] = {At(0, 0, 0), At(1, 0, 0), At(2, 0, 0)};
    AddNeighbours(k, distance, total, sum, each);
    const V inverse = hn::Div(hn::Set(d, 1.0f), total);
    for (size_t c = 0; c < 3; ++c) {
      hn::StoreU(hn::IfThenElse(unfiltered, At(c, 0, 0), hn::Mul(sum[c], inverse)), d,
                 a.out[c] + x);
    }
  }

  const EpfRowArgs& a;
  const EpfOffset (&neighbours)[kNeighbours];
  const EpfOffset (&plus)[kPlus];
  const size_t x;
};

template <size_t kPass, class D, size_t kNeighbours, size_t kPlus>
HWY_INLINE void FilterLanes(D, const EpfRowArgs& a, const EpfOffset (&neighbours)[kNeighbours],
                            const EpfOffset (&plus)[kPlus], hn::Vec<D> k, size_t x,
                            hn::Mask<D> unfiltered) {
  EpfLanes<D, kPass, kNeighbours, kPlus>(a, neighbours, plus, x).Filter(k, unfiltered);
}

template <class D>
HWY_INLINE void FilterPass(D d, size_t pass, const EpfRowArgs& a, hn::Vec<D> k, size_t x,
                           hn::Mask<D> unfiltered) {
  switch (pass) {
    case 0:
      FilterLanes<0>(d, a, kPass0Neighbours, kPass0Plus, k, x, unfiltered);
      break;
    case 1:
      FilterLanes<1>(d, a, kDirectNeighbours, kPass1Plus, k, x, unfiltered);
      break;
    default:
      FilterLanes<2>(d, a, kDirectNeighbours, kPass1Plus, k, x, unfiltered);
      break;
  }
}

// Pass 1 in two steps (EpfDistanceRows). The sum of |here − there| over the
// shape points in the order of kPass1Plus, the shape around the pixel one
// step (dy, dx) away as AddChannelDistances compares it.
template <class D, int kDy, int kDx>
HWY_INLINE hn::Vec<D> DirectShapeDifference(D d, const float* const* rows, int64_t x,
                                            const hn::Vec<D> (&here)[5]) {
  // Rows of pass 1 start at row −2.
  auto at = [&](int row, int column) HWY_ATTR {
    return hn::LoadU(d, rows[2 + row] + x + column);
  };
  auto sad = hn::Abs(hn::Sub(here[0], at(kDy - 1, kDx)));
  sad = hn::Add(sad, hn::Abs(hn::Sub(here[1], at(kDy, kDx - 1))));
  sad = hn::Add(sad, hn::Abs(hn::Sub(here[2], at(kDy, kDx))));
  sad = hn::Add(sad, hn::Abs(hn::Sub(here[3], at(kDy, kDx + 1))));
  return hn::Add(sad, hn::Abs(hn::Sub(here[4], at(kDy + 1, kDx))));
}

// Channel kC's share of the distances to the right, below and (kUp) above,
// added channel by channel as AddChannelDistances does.
template <size_t kC, bool kUp, class D>
HWY_INLINE void AddDirectDistances(D d, const EpfRowArgs& a, int64_t x, hn::Vec<D>& right,
                                   hn::Vec<D>& down, hn::Vec<D>& up) {
  const float* const* rows = a.rows[kC];
  // The shape around the pixel, in the order of kPass1Plus.
  const hn::Vec<D> here[5] = {hn::LoadU(d, rows[1] + x), hn::LoadU(d, rows[2] + x - 1),
                              hn::LoadU(d, rows[2] + x), hn::LoadU(d, rows[2] + x + 1),
                              hn::LoadU(d, rows[3] + x)};
  const auto scale = hn::Set(d, a.channel_scale[kC]);
  right = hn::MulAdd(DirectShapeDifference<D, 0, 1>(d, rows, x, here), scale, right);
  down = hn::MulAdd(DirectShapeDifference<D, 1, 0>(d, rows, x, here), scale, down);
  if (kUp) up = hn::MulAdd(DirectShapeDifference<D, -1, 0>(d, rows, x, here), scale, up);
}

// The distances of the vector of columns from x on to the right and below
// (and above when `up` is given), stored at entry x + 1 of their rows.
template <class D>
HWY_INLINE void StoreDirectDistances(D d, const EpfRowArgs& a, int64_t x, float* right_row,
                                     float* down_row, float* up_row) {
  hn::Vec<D> right = hn::Zero(d), down = hn::Zero(d), up = hn::Zero(d);
  if (up_row != nullptr) {
    AddDirectDistances<0, true>(d, a, x, right, down, up);
    AddDirectDistances<1, true>(d, a, x, right, down, up);
    AddDirectDistances<2, true>(d, a, x, right, down, up);
    hn::StoreU(up, d, up_row + x + 1);
  } else {
    AddDirectDistances<0, false>(d, a, x, right, down, up);
    AddDirectDistances<1, false>(d, a, x, right, down, up);
    AddDirectDistances<2, false>(d, a, x, right, down, up);
  }
  hn::StoreU(right, d, right_row + x + 1);
  hn::StoreU(down, d, down_row + x + 1);
}

// The first step over columns −1 … count − 1: whole vectors, the last one
// ending at count − 1 (it recomputes columns of the one before, to the same
// values). Reads 2 columns left of column 0 and 2 right of count − 1.
HWY_INLINE void StoreDirectDistanceRows(const EpfRowArgs& a) {
  const EpfDistanceRows& rows = *a.distances;
  float* up = rows.above == nullptr ? rows.up : nullptr;
  const int64_t end = static_cast<int64_t>(a.count);
  const WideTag dw;
  const int64_t wide = static_cast<int64_t>(hn::Lanes(dw));
  if (end + 1 >= wide) {
    for (int64_t x = -1; x + wide < end; x += wide) {
      StoreDirectDistances(dw, a, x, rows.right, rows.down, up);
    }
    StoreDirectDistances(dw, a, end - wide, rows.right, rows.down, up);
    return;
  }
  const QuadTag dq;
  const int64_t quad = static_cast<int64_t>(hn::Lanes(dq));
  for (int64_t x = -1; x + quad < end; x += quad) {
    StoreDirectDistances(dq, a, x, rows.right, rows.down, up);
  }
  StoreDirectDistances(dq, a, end - quad, rows.right, rows.down, up);
}

// The second step: FilterLanes of pass 1 with the distances read back.
template <class D>
HWY_INLINE void FilterDirectLanes(D d, const EpfRowArgs& a, hn::Vec<D> k, size_t x,
                                  hn::Mask<D> unfiltered) {
  using V = hn::Vec<D>;
  const EpfDistanceRows& rows = *a.distances;
  const float* up = rows.above != nullptr ? rows.above : rows.up;
  auto at = [&](size_t c, int dy, int dx) HWY_ATTR {
    return hn::LoadU(d, a.rows[c][2 + dy] + x + dx);
  };
  V total = hn::Set(d, 1.0f);
  V sum0 = at(0, 0, 0), sum1 = at(1, 0, 0), sum2 = at(2, 0, 0);
  auto add = [&](int dy, int dx, V distance) HWY_ATTR {
    const V w = Weight(d, k, distance);
    total = hn::Add(total, w);
    sum0 = hn::MulAdd(w, at(0, dy, dx), sum0);
    sum1 = hn::MulAdd(w, at(1, dy, dx), sum1);
    sum2 = hn::MulAdd(w, at(2, dy, dx), sum2);
  };
  // The order of kDirectNeighbours: above, left, right, below.
  add(-1, 0, hn::LoadU(d, up + x + 1));
  add(0, -1, hn::LoadU(d, rows.right + x));
  add(0, 1, hn::LoadU(d, rows.right + x + 1));
  add(1, 0, hn::LoadU(d, rows.down + x + 1));
  const V inverse = hn::Div(hn::Set(d, 1.0f), total);
  hn::StoreU(hn::IfThenElse(unfiltered, at(0, 0, 0), hn::Mul(sum0, inverse)), d, a.out[0] + x);
  hn::StoreU(hn::IfThenElse(unfiltered, at(1, 0, 0), hn::Mul(sum1, inverse)), d, a.out[1] + x);
  hn::StoreU(hn::IfThenElse(unfiltered, at(2, 0, 0), hn::Mul(sum2, inverse)), d, a.out[2] + x);
}

// Runs filter(d, k, x, unfiltered) over the row: whole vectors of the target
// with the strength and sigma of each lane's block column, then four-lane
// vectors; vectors whose lanes are all unfiltered keep their centre samples.
template <class Filter>
HWY_INLINE void FilterRowVectors(const EpfRowArgs& a, size_t border, const Filter& filter) {
  const WideTag dw;
  constexpr size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float);
  const size_t lanes = hn::Lanes(dw);
  size_t x = 0;
  if (lanes > 4) {
    // Vectors start a multiple of 8 columns apart, so lane by lane the
    // strength and the block of the lane's 4-column group, counted from the
    // block of the vector's first column, are the same in every vector of
    // the row: the strengths are one vector for the row, and a vector's
    // sigma is its first block's in the lanes at offset 0 and block j's in
    // those at offset j. Per lane the same values as one read per group.
    HWY_ALIGN float pattern[kMaxLanes];
    HWY_ALIGN float offset[kMaxLanes];
    const int64_t phase = (a.first_column + 16) & 7;
    for (size_t q = 0; q < lanes; q += 4) {
      const int64_t column = a.first_column + static_cast<int64_t>(q);
      for (size_t j = 0; j < 4; ++j) {
        pattern[q + j] = a.strength_pattern[(column & 7) + j];
        offset[q + j] = static_cast<float>((phase + static_cast<int64_t>(q)) >> 3);
      }
    }
    const hn::Vec<WideTag> strength = hn::Load(dw, pattern);
    const hn::Vec<WideTag> offsets = hn::Load(dw, offset);
    const size_t blocks = static_cast<size_t>((phase + static_cast<int64_t>(lanes) - 4) >> 3) + 1;
    const hn::Vec<WideTag> min_sigma = hn::Set(dw, kEpfMinSigma);
    for (; x + lanes <= a.count; x += lanes) {
      const float* block_sigma =
          a.sigma_row + ((a.first_column + static_cast<int64_t>(x) + 16) >> 3);
      hn::Vec<WideTag> s = hn::Set(dw, block_sigma[0]);
      for (size_t j = 1; j < blocks; ++j) {
        s = hn::IfThenElse(hn::Eq(offsets, hn::Set(dw, static_cast<float>(j))),
                           hn::Set(dw, block_sigma[j]), s);
      }
      const auto unfiltered = hn::Lt(s, min_sigma);
      if (hn::AllTrue(dw, unfiltered)) {
        for (size_t c = 0; c < 3; ++c) {
          memcpy(a.out[c] + x, a.rows[c][border] + x, lanes * sizeof(float));
        }
        continue;
      }
      filter(dw, hn::Mul(strength, s), x, unfiltered);
    }
  }
  // Four columns at a time: one sigma value for all lanes.
  const QuadTag dq;
  for (; x < a.count; x += 4) {
    const int64_t column = a.first_column + static_cast<int64_t>(x);
    const float sigma = a.sigma_row[(column + 16) >> 3];
    if (sigma < kEpfMinSigma) {
      for (size_t c = 0; c < 3; ++c) memcpy(a.out[c] + x, a.rows[c][border] + x, 4 * sizeof(float));
      continue;
    }
    const float* pattern = a.strength_pattern + (column & 7);
    for (size_t l = 0; l < 4; l += hn::Lanes(dq)) {
      const hn::Vec<QuadTag> k = hn::Mul(hn::LoadU(dq, pattern + l), hn::Set(dq, sigma));
      filter(dq, k, x + l, hn::FirstN(dq, 0));
    }
  }
}

static void EpfFilterRow(size_t pass, const EpfRowArgs& a) {
  const size_t border = kEpfBorder[pass];
  if (pass == 1 && a.distances != nullptr) {
    if (a.count == 0) return;
    StoreDirectDistanceRows(a);
    FilterRowVectors(a, border, [&a](auto d, auto k, size_t x, auto unfiltered) HWY_ATTR {
      FilterDirectLanes(d, a, k, x, unfiltered);
    });
    return;
  }
  FilterRowVectors(a, border, [&a, pass](auto d, auto k, size_t x, auto unfiltered) HWY_ATTR {
    FilterPass(d, pass, a, k, x, unfiltered);
  });
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(EpfFilterRow);

void EpfFilterRow(size_t pass, const EpfRowArgs& args) {
  HWY_DYNAMIC_DISPATCH(EpfFilterRow)(pass, args);
}

namespace {

float At(const EpfRowArgs& a, size_t border, size_t c, int dy, int dx, int64_t x) {
  return a.rows[c][static_cast<int>(border) + dy][x + dx];
}

}  // namespace

void EpfFilterRowScalar(size_t pass, const EpfRowArgs& a) {
  const size_t border = kEpfBorder[pass];
  const EpfOffset* neighbours = pass == 0 ? kPass0Neighbours : kDirectNeighbours;
  const size_t num_neighbours = pass == 0 ? 12 : 4;
  const EpfOffset* plus = pass == 0 ? kPass0Plus : kPass1Plus;
  for (size_t xs = 0; xs < a.count; ++xs) {
    const int64_t x = static_cast<int64_t>(xs);
    const int64_t group = a.first_column + (x & ~int64_t{3});
    const float sigma = a.sigma_row[(group + 16) / 8];
    if (sigma < kEpfMinSigma) {
      for (size_t c = 0; c < 3; ++c) a.out[c][x] = At(a, border, c, 0, 0, x);
      continue;
    }
    const float k = a.strength_pattern[(group & 7) + (x & 3)] * sigma;
    float total = 1.0f;
    float sum[3];
    for (size_t c = 0; c < 3; ++c) sum[c] = At(a, border, c, 0, 0, x);
    for (size_t i = 0; i < num_neighbours; ++i) {
      const EpfOffset n = neighbours[i];
      float distance = 0.0f;
      if (pass == 2) {
        float diff[3];
        for (size_t c = 0; c < 3; ++c) {
          diff[c] = fabsf(At(a, border, c, n.dy, n.dx, x) - At(a, border, c, 0, 0, x));
        }
        distance = fmaf(diff[2], a.channel_scale[2],
                        fmaf(diff[1], a.channel_scale[1], diff[0] * a.channel_scale[0]));
      } else {
        for (size_t c = 0; c < 3; ++c) {
          float sad = 0.0f;
          for (size_t p = 0; p < 5; ++p) {
            sad += fabsf(At(a, border, c, plus[p].dy, plus[p].dx, x) -
                         At(a, border, c, n.dy + plus[p].dy, n.dx + plus[p].dx, x));
          }
          distance = fmaf(sad, a.channel_scale[c], distance);
        }
      }
      float w = fmaf(k, distance, 1.0f);
      if (signbit(w)) w = 0.0f;
      total += w;
      for (size_t c = 0; c < 3; ++c) sum[c] = fmaf(w, At(a, border, c, n.dy, n.dx, x), sum[c]);
    }
    const float inverse = 1.0f / total;
    for (size_t c = 0; c < 3; ++c) a.out[c][x] = sum[c] * inverse;
  }
}

float EpfPassStrength(size_t pass, float pass0_sigma_scale, float pass2_sigma_scale) {
  if (pass == 0) return static_cast<float>(static_cast<double>(pass0_sigma_scale) * 1.65);
  if (pass == 2) return static_cast<float>(static_cast<double>(pass2_sigma_scale) * 1.65);
  return 1.65f;
}

namespace {

class EpfStage : public RenderStage {
 public:
  EpfStage(const RestorationFilter& filter, const ImagePlane& sigma, size_t pass)
      : RenderStage(kEpfBorder[pass], kEpfBorder[pass], 0, 0), sigma_(sigma), pass_(pass) {
    const float s =
        EpfPassStrength(pass, filter.epf_pass0_sigma_scale, filter.epf_pass2_sigma_scale);
    const float sb = s * filter.epf_border_sad_mul;
    for (size_t i = 0; i < 16; ++i) {
      const size_t column = i & 7;
      centre_pattern_[i] = column == 0 || column == 7 ? sb : s;
      border_pattern_[i] = sb;
    }
    for (size_t c = 0; c < 3; ++c) channel_scale_[c] = filter.epf_channel_scale[c];
  }

  RenderChannelMode ChannelMode(size_t c) const override {
    return c < 3 ? CHANNEL_IN_OUT : CHANNEL_IGNORED;
  }

  // Pass 1 keeps, per thread, the distance rows of the two-step filter.
  Status PrepareForThreads(size_t num_threads) override {
    if (pass_ != 1) return STATUS_OK;
    VOG_RETURN_IF_ERROR(ResizeList(&runs_, num_threads));
    for (DistanceRun& run : runs_) {
      run.in_run = false;
      run.has_last = false;
      VOG_RETURN_IF_ERROR(ResizeList(&run.storage, 4 * kDistanceRowFloats));
    }
    return STATUS_OK;
  }

  void BeginRowRun(size_t thread) override {
    if (thread >= runs_.size()) return;
    runs_[thread].in_run = true;
    runs_[thread].has_last = false;
  }

  // Columns −R … xsize + R − 1 (and up to 3 more), R = xextra rounded up to a
  // multiple of 4.
  Status ProcessRow(const StageRows& input, const StageRows& output, size_t xextra, size_t xsize,
                    size_t xpos, size_t ypos, size_t thread) override {
    const size_t extra = (xextra + 3) & ~size_t{3};
    const size_t count = (xsize + 2 * extra + 3) & ~size_t{3};
    EpfRowArgs args;
    args.count = count;
    args.first_column = static_cast<int64_t>(xpos) - static_cast<int64_t>(extra);
    // Every block this row reads must lie inside the sigma plane, margins
    // included; a mismatch between the plane and the frame is refused rather
    // than read out of bounds.
    const size_t block_row = ypos / 8 + 2;
    const int64_t first_index = args.first_column + 16;
    const int64_t last_block = (args.first_column + static_cast<int64_t>(count) - 1 + 16) / 8;
    if (block_row >= sigma_.ysize() || first_index < 0 ||
        last_block >= static_cast<int64_t>(sigma_.xsize())) {
      return VOG_FAILURE("row %zu columns %lld.. outside the inverse-sigma plane", ypos,
                         static_cast<long long>(args.first_column));
    }
    args.sigma_row = sigma_.Row<float>(block_row);
    args.strength_pattern = ypos % 8 == 0 || ypos % 8 == 7 ? border_pattern_ : centre_pattern_;
    const size_t rows = 2 * border_y() + 1;
    for (size_t c = 0; c < 3; ++c) {
      for (size_t k = 0; k < rows; ++k) args.rows[c][k] = input.Row(c, k) + kRowXOffset - extra;
      args.out[c] = output.Row(c, 0) + kRowXOffset - extra;
      args.channel_scale[c] = channel_scale_[c];
    }
    EpfDistanceRows distances;
    if (pass_ == 1 && thread < runs_.size()) {
      DistanceRun& run = runs_[thread];
      if (count + kEpfDistancePadding > kDistanceRowFloats) {
        run.has_last = false;  // the one-step filter
      } else {
        float* rows = run.storage.data();
        // Two rows of distances below take turns: the last row's is this
        // one's above when this row follows it in the same run.
        const bool follows = run.in_run && run.has_last && run.ypos + 1 == ypos &&
                             run.first_column == args.first_column && run.count == count;
        if (follows) run.down_row ^= 1;
        distances.right = rows + 2 * kDistanceRowFloats;
        distances.up = rows + 3 * kDistanceRowFloats;
        distances.down = rows + run.down_row * kDistanceRowFloats;
        distances.above = follows ? rows + (run.down_row ^ 1) * kDistanceRowFloats : nullptr;
        args.distances = &distances;
        run.has_last = run.in_run;
        run.ypos = ypos;
        run.first_column = args.first_column;
        run.count = count;
      }
    }
    EpfFilterRow(pass_, args);
    return STATUS_OK;
  }

  const char* GetName() const override {
    return pass_ == 0 ? "EPF0" : pass_ == 1 ? "EPF1" : "EPF2";
  }

 private:
  // Distance rows of pass 1 for rows of up to a group's width and more;
  // wider rows (of the full-frame pipeline) take the one-step filter.
  static constexpr size_t kDistanceRowFloats = 1152;
  struct DistanceRun {
    std::vector<float> storage;
    // A run has begun (BeginRowRun), and a row of it left its distances.
    bool in_run = false;
    bool has_last = false;
    size_t ypos = 0;
    int64_t first_column = 0;
    size_t count = 0;
    // Which of the rows 0 and 1 holds the last row's distances below.
    size_t down_row = 0;
  };

  const ImagePlane& sigma_;
  const size_t pass_;
  std::vector<DistanceRun> runs_;
  float channel_scale_[3];
  // Strength per column of a block on the inner rows of a block and on its
  // first and last rows, each stored twice.
  float centre_pattern_[16];
  float border_pattern_[16];
};

}  // namespace

StageOrStatus CreateEpfStage(const RestorationFilter& filter, const ImagePlane& sigma,
                             size_t pass) {
  if (filter.epf_iters == 0 || pass > 2) return std::unique_ptr<RenderStage>();
  std::unique_ptr<RenderStage> stage(new (std::nothrow) EpfStage(filter, sigma, pass));
  if (stage == nullptr) return VOG_FAILURE("out of memory for an edge-preserving filter stage");
  return stage;
}

}  // namespace vog
#endif  // HWY_ONCE
