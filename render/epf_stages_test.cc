// SPDX-License-Identifier: BSD-3-Clause
// Edge-preserving filter: every target against the plain loop, a direct
// double-precision filter as the judge of whole frames through both
// pipelines (every iteration count, image edges, single- and multi-group
// frames, 1 and 3 threads), flat planes, step edges, the unfiltered and
// cut-off cases, the per-column strengths left of column 0, and a sigma plane
// that does not fit the frame.
#include "render/epf_stages.h"

#include <math.h>
#include <string.h>

#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include "core/frame_header.h"
#include "core/image_plane.h"
#include "core/allocator.h"
#include "render/pipeline_geometry.h"
#include "render/stage_factories.h"
#include "testing/stage_pipeline.h"

namespace vog {
namespace {

RestorationFilter DefaultFilter(uint32_t iterations) {
  RestorationFilter filter;
  filter.epf_iters = iterations;
  return filter;
}

// Sample of channel c at column x, row y, and the inverse sigma of the block
// holding (x, y), for the direct filter.
using SampleAt = std::function<double(size_t c, int64_t x, int64_t y)>;
using SigmaAt = std::function<float(int64_t x, int64_t y)>;

// One output sample of pass `pass`, straight from the filter's definition in
// double precision: strength by block position (x and y taken mod 8 the
// mathematical way), weights max(0, 1 + k·distance), weighted average.
double DirectEpf(const RestorationFilter& f, size_t pass, const SampleAt& at, const SigmaAt& sigma,
                 size_t c, int64_t x, int64_t y) {
  const float sig = sigma(x, y);
  if (sig < kEpfMinSigma) return at(c, x, y);
  const double s = EpfPassStrength(pass, f.epf_pass0_sigma_scale, f.epf_pass2_sigma_scale);
  const int64_t mx = ((x % 8) + 8) % 8, my = ((y % 8) + 8) % 8;
  const bool border = mx == 0 || mx == 7 || my == 0 || my == 7;
  const double k = (border ? static_cast<float>(s * f.epf_border_sad_mul) : s) * sig;
  std::vector<std::pair<int, int>> neighbours, shape;
  if (pass == 0) {
    neighbours = {{-2, 0}, {-1, -1}, {-1, 0}, {-1, 1}, {0, -2}, {0, -1},
                  {0, 1},  {0, 2},   {1, -1}, {1, 0},  {1, 1},  {2, 0}};
  } else {
    neighbours = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
  }
  shape = pass == 2 ? std::vector<std::pair<int, int>>{{0, 0}}
                    : std::vector<std::pair<int, int>>{{0, 0}, {-1, 0}, {0, -1}, {1, 0}, {0, 1}};
  double total = 1.0, sum = at(c, x, y);
  for (const auto& n : neighbours) {
    double distance = 0.0;
    for (size_t ch = 0; ch < 3; ++ch) {
      double sad = 0.0;
      for (const auto& p : shape) {
        sad += fabs(at(ch, x + p.second, y + p.first) -
                    at(ch, x + n.second + p.second, y + n.first + p.first));
      }
      distance += sad * f.epf_channel_scale[ch];
    }
    const double w = std::max(0.0, 1.0 + k * distance);
    total += w;
    sum += w * at(c, x + n.second, y + n.first);
  }
  return sum / total;
}

// A smooth, slightly noisy test frame: small differences keep most weights
// between 0 and 1, so the strengths and distances all matter.
testing::StagePlanes SmoothFrame(size_t width, size_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.004f, 0.004f);
  testing::StagePlanes planes(4);
  for (size_t c = 0; c < 4; ++c) {
    planes[c].resize(width * height);
    for (size_t y = 0; y < height; ++y) {
      for (size_t x = 0; x < width; ++x) {
        const float base = 0.3f + 0.2f * sinf(0.05f * x + 0.3f * c) * cosf(0.07f * y);
        planes[c][y * width + x] = base + (x > width / 2 ? 0.1f : 0.0f) + noise(rng);
      }
    }
  }
  return planes;
}

// The inverse-sigma plane of a frame: (blocks + 4) in each direction, block
// (bx, by) at (bx + 2, by + 2); a few blocks below the minimum.
ImagePlane SigmaPlane(const VogMemoryManager* memory, size_t width, size_t height, uint32_t seed) {
  const size_t bx = (width + 7) / 8 + 4, by = (height + 7) / 8 + 4;
  auto made = CreateFloatPlane(memory, bx, by);
  EXPECT_TRUE(made.ok());
  ImagePlane plane = std::move(made).value();
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.2f, -0.02f);
  for (size_t y = 0; y < by; ++y) {
    for (size_t x = 0; x < bx; ++x) {
      plane.Row<float>(y)[x] = (x * 7 + y * 3) % 23 == 0 ? -4.0f : dist(rng);
    }
  }
  return plane;
}

std::vector<size_t> PassesOf(uint32_t iterations) {
  if (iterations >= 3) return {0, 1, 2};
  if (iterations == 2) return {1, 2};
  return {1};
}

struct FrameCase {
  const char* name;
  size_t width, height;
  uint32_t group_shift;
};

// Frames of one group and of several, sizes not multiples of 8: every
// iteration count through both pipelines on 1 and 3 threads equals the
// direct filter applied pass by pass with mirrored edges.
TEST(EpfStagesTest, FramesMatchTheDirectFilter) {
  const FrameCase cases[] = {{"single group", 61, 45, 1}, {"groups of 128", 300, 141, 0}};
  VogMemoryManager memory;
  ASSERT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  for (const FrameCase& test : cases) {
    const testing::StagePlanes input = SmoothFrame(test.width, test.height, 4);
    const ImagePlane sigma = SigmaPlane(&memory, test.width, test.height, 5);
    const int64_t w = test.width, h = test.height;
    auto sigma_at = [&](int64_t x, int64_t y) { return sigma.Row<float>(y / 8 + 2)[x / 8 + 2]; };
    for (uint32_t iterations : {1u, 2u, 3u}) {
      const RestorationFilter filter = DefaultFilter(iterations);
      testing::StagePlanes expected = input;
      for (size_t pass : PassesOf(iterations)) {
        const testing::StagePlanes before = expected;
        auto at = [&](size_t c, int64_t x, int64_t y) {
          return before[c][MirrorIntoRange(y, h) * w + MirrorIntoRange(x, w)];
        };
        for (size_t c = 0; c < 3; ++c) {
          for (int64_t y = 0; y < h; ++y) {
            for (int64_t x = 0; x < w; ++x) {
              expected[c][y * w + x] = DirectEpf(filter, pass, at, sigma_at, c, x, y);
            }
          }
        }
      }
      for (bool full_frame : {false, true}) {
        for (size_t threads : {1, 3}) {
          SCOPED_TRACE(::testing::Message()
                       << test.name << ", " << iterations << " iterations, full frame "
                       << full_frame << ", threads " << threads);
          std::vector<std::unique_ptr<RenderStage>> stages;
          for (size_t pass : PassesOf(iterations)) {
            StageOrStatus made = CreateEpfStage(filter, sigma, pass);
            ASSERT_TRUE(made.ok());
            stages.push_back(std::move(made).value());
          }
          const FrameGrid grid = testing::StageTestGrid(test.width, test.height, test.group_shift);
          const testing::StageRender out = testing::RenderStages(&memory, std::move(stages), 4,
                                                                 grid, input, threads, full_frame);
          ASSERT_TRUE(out.status.ok());
          EXPECT_EQ(input[3], out.samples[3]);
          for (size_t c = 0; c < 3; ++c) {
            for (size_t i = 0; i < input[c].size(); ++i) {
              ASSERT_NEAR(expected[c][i], out.samples[c][i], 2e-6)
                  << "channel " << c << " at " << i % test.width << "," << i / test.width;
            }
          }
        }
      }
    }
  }
}

// 1 and 3 threads, group-wise and full-frame: the same samples bit for bit.
TEST(EpfStagesTest, ThreadsAndPipelinesAgreeExactly) {
  VogMemoryManager memory;
  ASSERT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  const size_t width = 520, height = 300;
  const testing::StagePlanes input = SmoothFrame(width, height, 8);
  const ImagePlane sigma = SigmaPlane(&memory, width, height, 9);
  const RestorationFilter filter = DefaultFilter(3);
  testing::StagePlanes reference;
  for (bool full_frame : {false, true}) {
    for (size_t threads : {1, 4}) {
      std::vector<std::unique_ptr<RenderStage>> stages;
      for (size_t pass : {0, 1, 2}) {
        StageOrStatus made = CreateEpfStage(filter, sigma, pass);
        ASSERT_TRUE(made.ok());
        stages.push_back(std::move(made).value());
      }
      std::vector<size_t> order;
      const FrameGrid grid = testing::StageTestGrid(width, height, 0);
      for (size_t g = 0; g < grid.num_groups; ++g) order.push_back((g * 7) % grid.num_groups);
      const testing::StageRender out = testing::RenderStages(&memory, std::move(stages), 4, grid,
                                                             input, threads, full_frame, order);
      ASSERT_TRUE(out.status.ok());
      if (reference.empty()) {
        reference = out.samples;
      } else {
        for (size_t c = 0; c < 3; ++c) {
          ASSERT_EQ(0, memcmp(reference[c].data(), out.samples[c].data(),
                              reference[c].size() * sizeof(float)))
              << "full frame " << full_frame << " threads " << threads;
        }
      }
    }
  }
}

// Rows for direct calls of the row kernel: 7 rows per channel of random
// samples (0.5 ± spread), column 0 of the kernel at index kLeft, readable
// kLeft columns to the left and 8 to the right of the processed span.
constexpr size_t kLeft = 24;
struct KernelRows {
  KernelRows(size_t count, uint32_t seed, float spread) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (size_t c = 0; c < 3; ++c) {
      for (size_t k = 0; k < 7; ++k) {
        data[c][k].resize(kLeft + count + 8);
        for (float& v : data[c][k]) v = 0.5f + spread * dist(rng);
      }
      out[c].assign(kLeft + count + 4, -1.0f);
    }
  }
  EpfRowArgs Args(size_t pass, size_t count, int64_t first_column, const float* sigma_row,
                  const float* pattern, const RestorationFilter& filter) {
    EpfRowArgs args;
    const size_t border = kEpfBorder[pass];
    for (size_t c = 0; c < 3; ++c) {
      for (size_t k = 0; k < 2 * border + 1; ++k)
        args.rows[c][k] = data[c][3 - border + k].data() + kLeft;
      args.out[c] = out[c].data() + kLeft;
      args.channel_scale[c] = filter.epf_channel_scale[c];
    }
    args.count = count;
    args.first_column = first_column;
    args.sigma_row = sigma_row;
    args.strength_pattern = pattern;
    return args;
  }
  std::vector<float> data[3][7];
  std::vector<float> out[3];
};

// Random neighbourhoods, sigma values across the minimum and both strength
// patterns. Without fused multiply-adds (SSE4 and below) distances and
// weights round apart, a weight near zero may land on either side of it,
// and the averages move by at most a few units in the last place.
TEST(EpfStagesTest, EveryTargetMatchesScalar) {
  const RestorationFilter filter = DefaultFilter(3);
  std::vector<float> sigma(16);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-4.0f, -0.01f);
  for (float& s : sigma) s = dist(rng);
  // Unfiltered blocks beside filtered ones: vectors wider than one block
  // mix both kinds of lanes.
  sigma[3] = sigma[6] = -5.0f;
  float centre[16], border[16];
  for (size_t i = 0; i < 16; ++i) {
    centre[i] = (i & 7) == 0 || (i & 7) == 7 ? 1.1f : 1.65f;
    border[i] = 1.1f;
  }
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (size_t pass : {0, 1, 2}) {
      for (int64_t first : {-16, -4, 0, 12}) {
        for (const float* pattern : {centre, border}) {
          // 44: a 4-column tail behind whole 8-lane vectors.
          for (const size_t count : {size_t{40}, size_t{44}}) {
          KernelRows vector(count, 7 + pass, 0.02f), scalar(count, 7 + pass, 0.02f);
          EpfFilterRow(pass, vector.Args(pass, count, first, sigma.data(), pattern, filter));
          EpfFilterRowScalar(pass, scalar.Args(pass, count, first, sigma.data(), pattern, filter));
          for (size_t c = 0; c < 3; ++c) {
            for (size_t x = 0; x < count; ++x) {
              ASSERT_NEAR(scalar.out[c][kLeft + x], vector.out[c][kLeft + x], 2e-6f)
                  << "pass " << pass << " first " << first << " channel " << c << " x " << x;
            }
          }
          }
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// Pass 1 through distance rows, each row's distances above taken from the
// row before it, gives the one-step filter's samples bit for bit on every
// target: whole vectors, four-column tails, rows narrower than a vector,
// unfiltered blocks and the per-column strengths left of column 0.
TEST(EpfStagesTest, DistanceRowsGiveTheOneStepSamples) {
  const RestorationFilter filter = DefaultFilter(1);
  std::vector<float> sigma(16);
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> sigmas(-4.0f, -0.01f);
  for (float& s : sigma) s = sigmas(rng);
  sigma[4] = -5.0f;
  float centre[16], border[16];
  for (size_t i = 0; i < 16; ++i) {
    centre[i] = (i & 7) == 0 || (i & 7) == 7 ? 1.1f : 1.65f;
    border[i] = 1.1f;
  }
  // Rows of a plane 2 columns wider on the left and 5 on the right than
  // the widest span, rows −2 … kRows + 1.
  constexpr size_t kRows = 9, kLeftColumns = 2, kSpan = 44;
  std::uniform_real_distribution<float> samples(0.4985f, 0.5015f);
  std::vector<float> plane[3];
  for (std::vector<float>& p : plane) {
    p.resize((kRows + 4) * (kLeftColumns + kSpan + 5));
    for (float& v : p) v = samples(rng);
  }
  const size_t stride = kLeftColumns + kSpan + 5;
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (const size_t count : {size_t{4}, size_t{8}, size_t{12}, size_t{40}, size_t{44}}) {
      for (int64_t first : {int64_t{-4}, int64_t{0}, int64_t{12}}) {
        std::vector<float> one_step[3], two_step[3];
        std::vector<float> distances[5];
        for (std::vector<float>& d : distances) d.assign(count + kEpfDistancePadding, -7.0f);
        for (size_t y = 0; y < kRows; ++y) {
          EpfRowArgs args;
          for (size_t c = 0; c < 3; ++c) {
            for (size_t k = 0; k < 5; ++k) {
              args.rows[c][k] = plane[c].data() + (y + k) * stride + kLeftColumns;
            }
            args.channel_scale[c] = filter.epf_channel_scale[c];
          }
          args.count = count;
          args.first_column = first;
          args.sigma_row = sigma.data();
          args.strength_pattern = y % 4 == 0 ? border : centre;
          float* out[2][3];
          for (size_t c = 0; c < 3; ++c) {
            one_step[c].assign(count, -1.0f);
            two_step[c].assign(count, -2.0f);
            out[0][c] = one_step[c].data();
            out[1][c] = two_step[c].data();
          }
          for (size_t c = 0; c < 3; ++c) args.out[c] = out[0][c];
          EpfFilterRow(1, args);
          // Rows 0 and 1 of `distances` take turns below.
          EpfDistanceRows rows;
          rows.right = distances[2].data();
          rows.up = distances[3].data();
          rows.down = distances[y % 2].data();
          rows.above = y == 0 ? nullptr : distances[(y + 1) % 2].data();
          args.distances = &rows;
          for (size_t c = 0; c < 3; ++c) args.out[c] = out[1][c];
          EpfFilterRow(1, args);
          for (size_t c = 0; c < 3; ++c) {
            ASSERT_EQ(0, memcmp(one_step[c].data(), two_step[c].data(), count * sizeof(float)))
                << "count " << count << " first " << first << " row " << y << " channel " << c;
          }
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// Equal samples everywhere: every weight is 1 and each output is the sum of
// the centre and its 12 (or 4) neighbours times the reciprocal of 13 (or 5).
TEST(EpfStagesTest, FlatNeighbourhoodAveragesItsSamples) {
  const RestorationFilter filter = DefaultFilter(3);
  const std::vector<float> sigma(8, -0.7f);
  float pattern[16];
  for (float& p : pattern) p = 1.65f;
  for (size_t pass : {0, 1, 2}) {
    KernelRows rows(8, 3, 0.0f);
    for (size_t c = 0; c < 3; ++c) {
      for (auto& row : rows.data[c]) row.assign(row.size(), 0.3f + 0.1f * c);
    }
    EpfFilterRow(pass, rows.Args(pass, 8, 0, sigma.data(), pattern, filter));
    for (size_t c = 0; c < 3; ++c) {
      const float v = 0.3f + 0.1f * c;
      const size_t n = pass == 0 ? 13 : 5;
      float sum = v, total = 1.0f;
      for (size_t i = 1; i < n; ++i) {
        sum = fmaf(1.0f, v, sum);
        total += 1.0f;
      }
      for (size_t x = 0; x < 8; ++x) {
        EXPECT_EQ(sum * (1.0f / total), rows.out[c][kLeft + x]) << pass;
      }
    }
  }
}

// A block below the minimum sigma passes its samples through in every pass;
// at the minimum it is filtered. A centre whose neighbours all differ
// strongly keeps its value: every weight is cut to 0.
TEST(EpfStagesTest, UnfilteredBlocksAndCutOffNeighbours) {
  const RestorationFilter filter = DefaultFilter(3);
  float pattern[16];
  for (float& p : pattern) p = 1.65f;
  for (size_t pass : {0, 1, 2}) {
    for (float s : {nextafterf(kEpfMinSigma, -10.0f), kEpfMinSigma}) {
      const std::vector<float> sigma(8, s);
      KernelRows rows(8, 11, 1e-4f);
      EpfFilterRow(pass, rows.Args(pass, 8, 0, sigma.data(), pattern, filter));
      for (size_t x = 0; x < 8; ++x) {
        const float centre = rows.data[0][3][kLeft + x];
        if (s < kEpfMinSigma) {
          EXPECT_EQ(centre, rows.out[0][kLeft + x]) << pass;
        } else {
          EXPECT_NE(centre, rows.out[0][kLeft + x]) << pass;
        }
      }
    }
    // A checkerboard of 0 and 1: every neighbour is far from the centre.
    KernelRows rows(8, 0, 0.0f);
    for (size_t c = 0; c < 3; ++c) {
      for (size_t k = 0; k < 7; ++k) {
        for (size_t i = 0; i < rows.data[c][k].size(); ++i) rows.data[c][k][i] = (i + k) % 2;
      }
    }
    const std::vector<float> sigma(8, -1.0f);
    EpfFilterRow(pass, rows.Args(pass, 8, 0, sigma.data(), pattern, filter));
    if (pass == 0) continue;  // pass 0's diagonal neighbours share the centre's colour
    for (size_t x = 0; x < 8; ++x) {
      EXPECT_EQ(rows.data[1][3][kLeft + x], rows.out[1][kLeft + x]) << pass;
    }
  }
}

// A vertical step edge stays where it is, and a flat plane stays flat,
// through all three passes.
TEST(EpfStagesTest, StepEdgeKeepsItsPosition) {
  VogMemoryManager memory;
  ASSERT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  const size_t width = 200, height = 40;
  testing::StagePlanes input(3, std::vector<float>(width * height));
  for (size_t c = 0; c < 3; ++c) {
    for (size_t i = 0; i < width * height; ++i) input[c][i] = i % width < 101 ? 0.2f : 0.8f;
  }
  ImagePlane sigma = SigmaPlane(&memory, width, height, 1);
  for (size_t y = 0; y < sigma.ysize(); ++y) {
    for (size_t x = 0; x < sigma.xsize(); ++x) sigma.Row<float>(y)[x] = -1.0f;
  }
  std::vector<std::unique_ptr<RenderStage>> stages;
  for (size_t pass : {0, 1, 2}) {
    StageOrStatus made = CreateEpfStage(DefaultFilter(3), sigma, pass);
    ASSERT_TRUE(made.ok());
    stages.push_back(std::move(made).value());
  }
  const testing::StageRender out = testing::RenderStages(
      &memory, std::move(stages), 3, testing::StageTestGrid(width, height), input, 1, false);
  ASSERT_TRUE(out.status.ok());
  for (size_t c = 0; c < 3; ++c) {
    for (size_t i = 0; i < width * height; ++i) {
      ASSERT_NEAR(input[c][i], out.samples[c][i], 1e-6) << i % width;
    }
  }
}

// Left of column 0 the block columns are negative: column −1 is column 7 of
// its block and so takes the border strength. The stage's extra columns at
// the left edge must use the strengths the direct filter gives them.
TEST(EpfStagesTest, ColumnsLeftOfTheImageUseTheirBlockPositions) {
  const RestorationFilter filter = DefaultFilter(1);
  VogMemoryManager memory;
  ASSERT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  ImagePlane sigma = SigmaPlane(&memory, 16, 16, 2);
  for (size_t y = 0; y < sigma.ysize(); ++y) {
    for (size_t x = 0; x < sigma.xsize(); ++x) sigma.Row<float>(y)[x] = -0.6f;
  }
  StageOrStatus made = CreateEpfStage(filter, sigma, 1);
  ASSERT_TRUE(made.ok());
  KernelRows rows(24, 21, 0.01f);
  float* in[3 * 5];
  float* out[3];
  for (size_t c = 0; c < 3; ++c) {
    // Column 0 of the stage at index kRowXOffset = 16 of each row.
    for (size_t k = 0; k < 5; ++k) in[c * 5 + k] = rows.data[c][1 + k].data() + kLeft - 16;
    out[c] = rows.out[c].data() + kLeft - 16;
  }
  // xpos 0, xextra 4: columns −4 … 11 on row 3 (an inner row of its block).
  ASSERT_TRUE(made.value()->ProcessRow(StageRows(in, 5), StageRows(out, 1), 4, 8, 0, 3, 0).ok());
  auto at = [&](size_t c, int64_t x, int64_t y) {
    return static_cast<double>(in[c * 5 + 2 + y - 3][16 + x]);
  };
  auto sigma_at = [](int64_t, int64_t) { return -0.6f; };
  for (int64_t x = -4; x < 12; ++x) {
    for (size_t c = 0; c < 3; ++c) {
      EXPECT_NEAR(DirectEpf(filter, 1, at, sigma_at, c, x, 3), out[c][16 + x], 2e-6) << x;
    }
  }
}

// The pass-1 stage takes a row's distances above from the row before only
// within a run of rows (BeginRowRun) and only for the next row of the same
// columns: a row after a gap, after a change of columns or at the start of
// the next run (whose samples differ) is filtered as a stage that keeps
// nothing filters it.
TEST(EpfStagesTest, RowRunsCarryDistancesOnlyToTheirNextRow) {
  const RestorationFilter filter = DefaultFilter(1);
  VogMemoryManager memory;
  ASSERT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  const ImagePlane sigma = SigmaPlane(&memory, 64, 24, 3);
  StageOrStatus carried = CreateEpfStage(filter, sigma, 1);
  StageOrStatus reference = CreateEpfStage(filter, sigma, 1);
  ASSERT_TRUE(carried.ok() && reference.ok());
  RenderStage& stage = *carried.value();
  ASSERT_TRUE(stage.PrepareForThreads(2).ok());
  ASSERT_TRUE(reference.value()->PrepareForThreads(1).ok());
  // Rows −2 … 17 of 96 columns, column 0 at index kRowXOffset + 8 (the
  // stage's rows point kRowXOffset columns before column xpos).
  constexpr size_t kColumns = 96, kOrigin = kRowXOffset + 8;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> samples(0.4985f, 0.5015f);
  std::vector<float> plane[3];
  for (std::vector<float>& p : plane) {
    p.resize(20 * kColumns);
    for (float& v : p) v = samples(rng);
  }
  struct Call {
    bool begin;
    size_t y, xpos, xsize;
  };
  const Call calls[] = {{true, 2, 0, 24},  {false, 3, 0, 24},  {false, 4, 0, 24},
                        {false, 6, 0, 24}, {false, 7, 0, 24},  {false, 8, 4, 24},
                        {false, 9, 4, 24}, {false, 10, 4, 20}, {false, 11, 4, 20},
                        {true, 12, 4, 20}, {false, 13, 4, 20}};
  for (const Call& call : calls) {
    if (call.begin) {
      // The next run's rows hold other samples.
      for (std::vector<float>& p : plane) {
        for (float& v : p) v = samples(rng);
      }
      stage.BeginRowRun(1);
    }
    float* in[3 * 5];
    float* out[2][3];
    std::vector<float> outputs[2][3];
    for (size_t c = 0; c < 3; ++c) {
      for (size_t k = 0; k < 5; ++k) {
        in[c * 5 + k] =
            plane[c].data() + (call.y + k) * kColumns + kOrigin + call.xpos - kRowXOffset;
      }
      for (size_t i = 0; i < 2; ++i) {
        outputs[i][c].assign(kColumns, -1.0f);
        out[i][c] = outputs[i][c].data() + kOrigin + call.xpos - kRowXOffset;
      }
    }
    ASSERT_TRUE(stage.ProcessRow(StageRows(in, 5), StageRows(out[0], 1), 4, call.xsize,
                                 call.xpos, call.y, 1).ok());
    ASSERT_TRUE(reference.value()->ProcessRow(StageRows(in, 5), StageRows(out[1], 1), 4,
                                              call.xsize, call.xpos, call.y, 0).ok());
    for (size_t c = 0; c < 3; ++c) {
      ASSERT_EQ(0, memcmp(outputs[0][c].data(), outputs[1][c].data(), kColumns * sizeof(float)))
          << "row " << call.y << " channel " << c;
    }
  }
}

TEST(EpfStagesTest, FactoryAndGeometry) {
  VogMemoryManager memory;
  ASSERT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  const ImagePlane sigma = SigmaPlane(&memory, 8, 8, 0);
  for (size_t pass : {0, 1, 2, 3}) {
    StageOrStatus none = CreateEpfStage(DefaultFilter(0), sigma, pass);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(nullptr, none.value());
  }
  StageOrStatus above = CreateEpfStage(DefaultFilter(3), sigma, 3);
  ASSERT_TRUE(above.ok());
  EXPECT_EQ(nullptr, above.value());
  const char* names[3] = {"EPF0", "EPF1", "EPF2"};
  for (size_t pass : {0, 1, 2}) {
    StageOrStatus made = CreateEpfStage(DefaultFilter(1), sigma, pass);
    ASSERT_TRUE(made.ok());
    const RenderStage& stage = *made.value();
    EXPECT_STREQ(names[pass], stage.GetName());
    EXPECT_EQ(3 - pass, stage.border_x());
    EXPECT_EQ(3 - pass, stage.border_y());
    EXPECT_EQ(0u, stage.shift_x());
    EXPECT_EQ(CHANNEL_IN_OUT, stage.ChannelMode(0));
    EXPECT_EQ(CHANNEL_IGNORED, stage.ChannelMode(3));
  }
  // The strengths: 0.9 × 1.65 and 6.5 × 1.65 formed in double precision.
  EXPECT_EQ(static_cast<float>(0.9f * 1.65), EpfPassStrength(0, 0.9f, 6.5f));
  EXPECT_EQ(1.65f, EpfPassStrength(1, 0.9f, 6.5f));
  EXPECT_EQ(static_cast<float>(6.5f * 1.65), EpfPassStrength(2, 0.9f, 6.5f));
}

// A sigma plane smaller than the frame needs is refused row by row instead
// of being read out of bounds.
TEST(EpfStagesTest, SigmaPlaneThatDoesNotFitIsRefused) {
  VogMemoryManager memory;
  ASSERT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  const ImagePlane small = SigmaPlane(&memory, 8, 8, 0);  // 5 × 5 blocks
  StageOrStatus made = CreateEpfStage(DefaultFilter(1), small, 1);
  ASSERT_TRUE(made.ok());
  KernelRows rows(64, 0, 0.01f);
  float* in[15];
  float* out[3];
  for (size_t c = 0; c < 3; ++c) {
    for (size_t k = 0; k < 5; ++k) in[c * 5 + k] = rows.data[c][1 + k].data() + kLeft - 16;
    out[c] = rows.out[c].data() + kLeft - 16;
  }
  RenderStage& stage = *made.value();
  EXPECT_TRUE(stage.ProcessRow(StageRows(in, 5), StageRows(out, 1), 0, 8, 0, 0, 0).ok());
  // Row 24 is block row 3 + 2 = 5, outside; columns up to 40 reach block 7.
  EXPECT_FALSE(stage.ProcessRow(StageRows(in, 5), StageRows(out, 1), 0, 8, 0, 24, 0).ok());
  EXPECT_FALSE(stage.ProcessRow(StageRows(in, 5), StageRows(out, 1), 0, 40, 0, 0, 0).ok());
  const FrameGrid grid = testing::StageTestGrid(64, 64);
  std::vector<std::unique_ptr<RenderStage>> stages;
  stages.push_back(std::move(made).value());
  const testing::StagePlanes input(3, std::vector<float>(64 * 64, 0.5f));
  EXPECT_FALSE(
      testing::RenderStages(&memory, std::move(stages), 3, grid, input, 1, false).status.ok());
}

}  // namespace
}  // namespace vog
