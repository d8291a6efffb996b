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

#include "render/stage_factories.h"

#include "core/sizeless_vectors.h"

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

using FloatTag = hn::CappedTag<float, 4>;
using V = hn::Vec<FloatTag>;

// The weight of a neighbour at distance `distance`: 1 + k·distance, or +0
// once that has its sign bit set.
HWY_INLINE V Weight(V k, V distance) {
  const FloatTag d;
  const hn::RebindToSigned<FloatTag> di;
  const V w = hn::MulAdd(k, distance, hn::Set(d, 1.0f));
  // The sign bit as a whole-lane mask (IfNegativeThenElse of this Highway
  // looks at every bit of the lane on SSSE3).
  const auto negative = hn::RebindMask(d, hn::Lt(hn::BitCast(di, w), hn::Zero(di)));
  return hn::IfThenZeroElse(negative, w);
}

// The lanes of one column group of pass kPass: the rows at that column, the
// centre's samples and plus shape, and the running sums. Passes 0 and 1
// compare the plus shapes around the centre and around each neighbour,
// channel by channel, in the order of their tables; pass 2 compares single
// samples. The neighbours and shape points are unrolled through index
// sequences so that every offset is a constant of the generated code.
template <size_t kPass, size_t kPlus>
struct EpfLanes {
  static constexpr int kBorder = static_cast<int>(kEpfBorder[kPass]);

  HWY_INLINE EpfLanes(const EpfRowArgs& a, const EpfOffset (&plus)[kPlus], size_t x) {
    const FloatTag d;
    for (size_t c = 0; c < 3; ++c) {
      for (int j = 0; j < 2 * kBorder + 1; ++j) rows[c][j] = a.rows[c][j] + x;
      scale[c] = hn::Set(d, a.channel_scale[c]);
      centre[c] = At(c, 0, 0);
      sum[c] = centre[c];
      LoadShape(c, plus, std::make_index_sequence<kPlus>());
    }
    total = hn::Set(d, 1.0f);
  }

  HWY_INLINE V At(size_t c, int dy, int dx) const {
    return hn::LoadU(FloatTag(), rows[c][kBorder + dy] + dx);
  }

  template <size_t... P>
  HWY_INLINE void LoadShape(size_t c, const EpfOffset (&plus)[kPlus], std::index_sequence<P...>) {
    ((here[c][P] = At(c, plus[P].dy, plus[P].dx)), ...);
  }

  // |here − there| summed over the shape points in order.
  template <size_t... P>
  HWY_INLINE V ShapeDifference(size_t c, const EpfOffset (&plus)[kPlus], EpfOffset n,
                               std::index_sequence<P...>) const {
    V sad = hn::Abs(hn::Sub(here[c][0], At(c, n.dy + plus[0].dy, n.dx + plus[0].dx)));
    ((sad = hn::Add(sad, hn::Abs(hn::Sub(here[c][P + 1],
                                         At(c, n.dy + plus[P + 1].dy, n.dx + plus[P + 1].dx))))),
     ...);
    return sad;
  }

  HWY_INLINE void AddNeighbour(const EpfOffset (&plus)[kPlus], EpfOffset n, V k) {
    V distance;
    if (kPass == 2) {
      distance = hn::Mul(hn::Abs(hn::Sub(At(0, n.dy, n.dx), centre[0])), scale[0]);
      distance = hn::MulAdd(hn::Abs(hn::Sub(At(1, n.dy, n.dx), centre[1])), scale[1], distance);
      distance = hn::MulAdd(hn::Abs(hn::Sub(At(2, n.dy, n.dx), centre[2])), scale[2], distance);
    } else {
      distance = hn::Zero(FloatTag());
      for (size_t c = 0; c < 3; ++c) {
        const V sad = ShapeDifference(c, plus, n, std::make_index_sequence<kPlus - 1>());
        distance = hn::MulAdd(sad, scale[c], distance);
      }
    }
    const V w = Weight(k, distance);
    total = hn::Add(total, w);
    for (size_t c = 0; c < 3; ++c) sum[c] = hn::MulAdd(w, At(c, n.dy, n.dx), sum[c]);
  }

  template <size_t kNeighbours, size_t... I>
  HWY_INLINE void AddNeighbours(const EpfOffset (&neighbours)[kNeighbours],
                                const EpfOffset (&plus)[kPlus], V k, std::index_sequence<I...>) {
    (AddNeighbour(plus, neighbours[I], k), ...);
  }

  HWY_INLINE void Store(const EpfRowArgs& a, size_t x) const {
    const FloatTag d;
    const V inverse = hn::Div(hn::Set(d, 1.0f), total);
    for (size_t c = 0; c < 3; ++c) hn::StoreU(hn::Mul(sum[c], inverse), d, a.out[c] + x);
  }

  const float* rows[3][2 * kBorder + 1];
  V scale[3];
  V centre[3];
  V here[3][kPlus];
  V total;
  V sum[3];
};

template <size_t kPass, size_t kNeighbours, size_t kPlus>
HWY_INLINE void FilterLanes(const EpfRowArgs& a, const EpfOffset (&neighbours)[kNeighbours],
                            const EpfOffset (&plus)[kPlus], V k, size_t x) {
  EpfLanes<kPass, kPlus> lanes(a, plus, x);
  lanes.AddNeighbours(neighbours, plus, k, std::make_index_sequence<kNeighbours>());
  lanes.Store(a, x);
}

static void EpfFilterRow(size_t pass, const EpfRowArgs& a) {
  const FloatTag d;
  const size_t lanes = hn::Lanes(d);
  const size_t border = kEpfBorder[pass];
  // Four columns share one sigma value and one half of the block's pattern.
  for (size_t x = 0; x < a.count; x += 4) {
    const int64_t column = a.first_column + static_cast<int64_t>(x);
    const float sigma = a.sigma_row[(column + 16) >> 3];
    if (sigma < kEpfMinSigma) {
      for (size_t c = 0; c < 3; ++c) memcpy(a.out[c] + x, a.rows[c][border] + x, 4 * sizeof(float));
      continue;
    }
    const float* pattern = a.strength_pattern + (column & 7);
    for (size_t l = 0; l < 4; l += lanes) {
      const V k = hn::Mul(hn::LoadU(d, pattern + l), hn::Set(d, sigma));
      switch (pass) {
        case 0:
          FilterLanes<0>(a, kPass0Neighbours, kPass0Plus, k, x + l);
          break;
        case 1:
          FilterLanes<1>(a, kDirectNeighbours, kPass1Plus, k, x + l);
          break;
        default:
          FilterLanes<2>(a, kDirectNeighbours, kPass1Plus, k, x + l);
          break;
      }
    }
  }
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

  // Columns −R … xsize + R − 1 (and up to 3 more), R = xextra rounded up to a
  // multiple of 4.
  Status ProcessRow(const StageRows& input, const StageRows& output, size_t xextra, size_t xsize,
                    size_t xpos, size_t ypos, size_t) override {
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
    EpfFilterRow(pass_, args);
    return STATUS_OK;
  }

  const char* GetName() const override {
    return pass_ == 0 ? "EPF0" : pass_ == 1 ? "EPF1" : "EPF2";
  }

 private:
  const ImagePlane& sigma_;
  const size_t pass_;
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
