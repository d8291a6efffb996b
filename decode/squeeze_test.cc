// SPDX-License-Identifier: BSD-3-Clause
// Squeeze: tendency values, default steps, channel bookkeeping, and the
// inverse against a test-side forward squeeze on random channels.
#include "decode/squeeze.h"

#include <gtest/gtest.h>
#include <hwy/highway.h>
#include <hwy/targets.h>

#include <algorithm>

#include <random>
#include <utility>

#include "testing/modular_test_image.h"

namespace vog {
namespace {

using testing::Heap;

ModularImage MakeImage(size_t w, size_t h, size_t channels) {
  auto image = ModularImage::Construct(Heap(), w, h, 8, channels);
  EXPECT_TRUE(image.ok());
  return std::move(image).value();
}

TEST(SqueezeTest, TendencyValues) {
  struct Case {
    int64_t left, avg, next, expected;
  };
  const Case cases[] = {
      {10, 5, 0, 3},   // 41 / 12 = 3; no clamp applies.
      {10, 10, 0, 1},  // 3, clamped to 2(B - a) + 1 = 1.
      {0, 5, 10, -3},
      {0, 0, 10, -1},
      {0, 0, 0, 0},
      {0, 5, 0, 0},  // Not monotonic.
      {5, 0, 5, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SqueezeTendency(c.left, c.avg, c.next), c.expected)
        << c.left << " " << c.avg << " " << c.next;
  }
}

TEST(SqueezeTest, DefaultSteps) {
  struct Case {
    size_t w, h, channels;
    std::vector<SqueezeStep> expected;
  };
  const Case cases[] = {
      {8, 8, 1, {}},
      // h >= w comes first.
      {9, 9, 1, {{false, true, 0, 1}, {true, true, 0, 1}}},
      // Horizontal to 10, vertical to 5, horizontal to 5.
      {20, 9, 1, {{true, true, 0, 1}, {false, true, 0, 1}, {true, true, 0, 1}}},
      // Three equal channels: first the chroma pair, residuals to the end.
      {8, 8, 3, {{true, false, 1, 2}, {false, false, 1, 2}}},
      {16, 8, 3, {{true, false, 1, 2}, {false, false, 1, 2}, {true, true, 0, 3}}},
  };
  for (const Case& c : cases) {
    ModularImage image = MakeImage(c.w, c.h, c.channels);
    const std::vector<SqueezeStep> steps = DefaultSqueezeSteps(image);
    ASSERT_EQ(steps.size(), c.expected.size()) << c.w << "x" << c.h;
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].horizontal, c.expected[i].horizontal) << i;
      EXPECT_EQ(steps[i].in_place, c.expected[i].in_place) << i;
      EXPECT_EQ(steps[i].begin_c, c.expected[i].begin_c) << i;
      EXPECT_EQ(steps[i].num_c, c.expected[i].num_c) << i;
    }
  }
}

// The encoder's squeeze of one channel: averages replace the channel, the
// residual channel is returned.
ModularChannel ForwardSqueezeChannel(ModularChannel* channel, bool horizontal) {
  const size_t w = channel->w, h = channel->h;
  const size_t n = horizontal ? w : h;  // Length along the squeezed direction.
  const size_t lines = horizontal ? h : w;
  const size_t na = (n + 1) / 2, nr = n / 2;
  auto avg = CreateModularChannel(Heap(), horizontal ? na : w, horizontal ? h : na,
                                  channel->hshift + (horizontal ? 1 : 0),
                                  channel->vshift + (horizontal ? 0 : 1));
  auto res = CreateModularChannel(Heap(), horizontal ? nr : w, horizontal ? h : nr,
                                  avg.value().hshift, avg.value().vshift);
  auto at = [&](ModularChannel* c, size_t line, size_t i) -> int32_t& {
    return horizontal ? c->Row(line)[i] : c->Row(i)[line];
  };
  for (size_t line = 0; line < lines; ++line) {
    auto in = [&](size_t i) -> int64_t { return at(channel, line, i); };
    auto pair_avg = [&](size_t j) -> int64_t {
      const int64_t l = in(2 * j), r = in(2 * j + 1);
      return (l + r + (r < l ? 1 : 0)) >> 1;
    };
    for (size_t j = 0; j < nr; ++j) {
      const int64_t a = pair_avg(j);
      const int64_t next = j + 1 < nr ? pair_avg(j + 1) : (n % 2 == 0 ? a : in(n - 1));
      const int64_t left = j > 0 ? in(2 * j - 1) : a;
      at(&avg.value(), line, j) = static_cast<int32_t>(a);
      at(&res.value(), line, j) =
          static_cast<int32_t>(in(2 * j) - in(2 * j + 1) - SqueezeTendency(left, a, next));
    }
    if (n % 2 == 1) at(&avg.value(), line, na - 1) = static_cast<int32_t>(in(n - 1));
  }
  *channel = std::move(avg).value();
  return std::move(res).value();
}

void ForwardSqueeze(ModularImage* image, const std::vector<SqueezeStep>& steps) {
  for (const SqueezeStep& step : steps) {
    size_t r = step.in_place ? step.begin_c + step.num_c : image->channels.size();
    for (size_t c = step.begin_c; c < step.begin_c + step.num_c; ++c) {
      ModularChannel residual = ForwardSqueezeChannel(&image->channels[c], step.horizontal);
      image->channels.insert(image->channels.begin() + r, std::move(residual));
      ++r;
    }
  }
}

TEST(SqueezeTest, InverseUndoesForwardExactly) {
  struct Case {
    size_t w, h, channels;
    std::vector<SqueezeStep> steps;  // Empty: the default steps.
  };
  const Case cases[] = {
      {1, 1, 1, {{true, true, 0, 1}}},  // Width 1: residual of width 0.
      {1, 5, 1, {{true, true, 0, 1}, {false, true, 0, 1}}},
      {2, 2, 1, {{true, true, 0, 1}, {false, true, 0, 1}}},
      {9, 9, 1, {}},
      {20, 9, 1, {}},
      {33, 31, 3, {}},
      {17, 70, 2, {}},
      {40, 21, 1, {{true, true, 0, 1}}},  // Wider than 16: eight rows at a time.
      {23, 19, 4, {{false, false, 1, 3}, {true, true, 0, 2}, {true, false, 3, 1}}},
  };
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.channels);
    for (int32_t range : {255, 1 << 20}) {
      ModularImage image = MakeImage(c.w, c.h, c.channels);
      for (ModularChannel& channel : image.channels) testing::FillRandom(&channel, -range, range, &rng);
      auto original = image.Clone();
      ASSERT_TRUE(original.ok());
      // The decoder's bookkeeping sizes the channels as the forward leaves them.
      std::vector<SqueezeStep> steps = c.steps;
      ModularImage shape = MakeImage(c.w, c.h, c.channels);
      ASSERT_TRUE(MetaApplySqueeze(&shape, &steps).ok());
      ForwardSqueeze(&image, steps);
      ASSERT_EQ(image.channels.size(), shape.channels.size());
      for (size_t i = 0; i < shape.channels.size(); ++i) {
        EXPECT_TRUE(image.channels[i].SameGeometry(shape.channels[i])) << i;
      }
      ASSERT_TRUE(InverseSqueeze(&image, steps, nullptr).ok());
      EXPECT_TRUE(testing::SameSamples(image, original.value()));
    }
  }
}

// The row kernel against its scalar twin on rows avg, next, top and residual
// of one width, outputs pre-filled with a marker.
void ExpectRowKernelMatchesScalar(const std::vector<int32_t> (&in)[4]) {
  const size_t w = in[0].size();
  std::vector<int32_t> simd[2], scalar[2];
  for (size_t i = 0; i < 2; ++i) {
    simd[i].assign(w, 0x55555555);
    scalar[i].assign(w, 0x55555555);
  }
  InverseSqueezeRow(in[0].data(), in[1].data(), in[2].data(), in[3].data(), simd[0].data(),
                    simd[1].data(), w);
  InverseSqueezeRowScalar(in[0].data(), in[1].data(), in[2].data(), in[3].data(),
                          scalar[0].data(), scalar[1].data(), w);
  EXPECT_EQ(simd[0], scalar[0]);
  EXPECT_EQ(simd[1], scalar[1]);
}

TEST(SqueezeTest, EveryTargetMatchesScalarRows) {
  std::mt19937 rng(12);
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    // Ranges inside the vector rule's bound, at it, and beyond (scalar lanes).
    for (int32_t range : {3, 300, 1 << 19, (1 << 19) + 1, INT32_MAX / 2}) {
      for (size_t w : {1, 4, 7, 8, 16, 29, 64}) {
        std::uniform_int_distribution<int32_t> dist(-range, range);
        std::vector<int32_t> in[4];
        for (auto& row : in) {
          row.resize(w);
          for (int32_t& v : row) v = dist(rng);
        }
        // Monotonic neighbours are where the tendency is not 0.
        if (w > 2) std::sort(in[0].begin(), in[0].begin() + w / 2);
        SCOPED_TRACE(::testing::Message() << range << " " << w);
        ExpectRowKernelMatchesScalar(in);
      }
      // Falling and rising triples around the clamps, in every lane.
      std::vector<int32_t> avg, next, top, residual;
      for (int32_t b = -6; b <= 6; ++b) {
        for (int32_t a = -6; a <= 6; ++a) {
          for (int32_t n = -6; n <= 6; ++n) {
            top.push_back(static_cast<int32_t>(int64_t{b} * range / 7));
            avg.push_back(static_cast<int32_t>(int64_t{a} * range / 7));
            next.push_back(static_cast<int32_t>(int64_t{n} * range / 7));
            residual.push_back(b - n);
          }
        }
      }
      const size_t w = avg.size();
      std::vector<int32_t> simd[2] = {std::vector<int32_t>(w), std::vector<int32_t>(w)};
      std::vector<int32_t> scalar[2] = {std::vector<int32_t>(w), std::vector<int32_t>(w)};
      InverseSqueezeRow(avg.data(), next.data(), top.data(), residual.data(), simd[0].data(),
                        simd[1].data(), w);
      InverseSqueezeRowScalar(avg.data(), next.data(), top.data(), residual.data(),
                              scalar[0].data(), scalar[1].data(), w);
      EXPECT_EQ(simd[0], scalar[0]) << range;
      EXPECT_EQ(simd[1], scalar[1]) << range;
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// One extreme value among small ones must send its lanes to the scalar rule:
// -2^31 has no positive magnitude in 32 bits, so a magnitude test lets it
// through to the 32-bit arithmetic.
TEST(SqueezeTest, EveryTargetMatchesScalarAtTheInt32Extremes) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (int32_t extreme : {INT32_MIN, INT32_MIN + 1, -(1 << 19) - 1, (1 << 19) + 1, INT32_MAX}) {
      for (size_t input = 0; input < 4; ++input) {
        SCOPED_TRACE(::testing::Message() << extreme << " in input " << input);
        constexpr size_t kWidth = 16;
        std::vector<int32_t> in[4];
        for (auto& row : in) row.assign(kWidth, 5);
        in[input][3] = extreme;
        ExpectRowKernelMatchesScalar(in);

        // The same in the eight-row kernel: the extreme as an average or a
        // residual, in row 3 of column 1.
        const size_t wa = 3, wr = 2;
        std::vector<int32_t> avg(wa * kSqueezeRows, 5), residual(wr * kSqueezeRows, 5);
        (input % 2 == 0 ? avg : residual)[kSqueezeRows + 3] = extreme;
        std::vector<int32_t> rows_simd((wa + wr) * kSqueezeRows, 0x55555555);
        std::vector<int32_t> rows_scalar = rows_simd;
        InverseSqueezeRows8(avg.data(), residual.data(), wa, wr, rows_simd.data());
        InverseSqueezeRows8Scalar(avg.data(), residual.data(), wa, wr, rows_scalar.data());
        EXPECT_EQ(rows_simd, rows_scalar);
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

TEST(SqueezeTest, EveryTargetMatchesScalarRowsOfEight) {
  std::mt19937 rng(13);
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (int32_t range : {3, 1000, 1 << 19, (1 << 19) + 1, INT32_MAX / 2}) {
      for (size_t width : {1, 2, 3, 17, 18, 40}) {
        const size_t wa = (width + 1) / 2, wr = width / 2;
        std::uniform_int_distribution<int32_t> dist(-range, range);
        std::vector<int32_t> avg(wa * kSqueezeRows), residual(wr * kSqueezeRows + 1);
        for (int32_t& v : avg) v = dist(rng);
        for (int32_t& v : residual) v = dist(rng) / 4;
        // Smooth rows make the tendency clamps matter.
        if (range < 2000) std::sort(avg.begin(), avg.end());
        std::vector<int32_t> simd(width * kSqueezeRows, 0x55555555), scalar = simd;
        InverseSqueezeRows8(avg.data(), residual.data(), wa, wr, simd.data());
        InverseSqueezeRows8Scalar(avg.data(), residual.data(), wa, wr, scalar.data());
        EXPECT_EQ(simd, scalar) << range << " " << width;
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

TEST(SqueezeTest, WidthOneOnlyDecrementsShift) {
  ModularImage image = MakeImage(1, 4, 1);
  std::vector<SqueezeStep> steps = {{true, true, 0, 1}};
  ASSERT_TRUE(MetaApplySqueeze(&image, &steps).ok());
  ASSERT_EQ(image.channels.size(), 2u);
  EXPECT_EQ(image.channels[0].w, 1u);
  EXPECT_EQ(image.channels[0].hshift, 1);
  EXPECT_EQ(image.channels[1].w, 0u);
  ASSERT_TRUE(InverseSqueeze(&image, steps, nullptr).ok());
  ASSERT_EQ(image.channels.size(), 1u);
  EXPECT_EQ(image.channels[0].hshift, 0);
}

TEST(SqueezeTest, BookkeepingFailures) {
  {
    // A step on meta channels that is not in place.
    ModularImage image = MakeImage(8, 8, 3);
    image.nb_meta_channels = 2;
    std::vector<SqueezeStep> steps = {{true, false, 0, 1}};
    EXPECT_FALSE(MetaApplySqueeze(&image, &steps).ok());
    steps = {{true, true, 0, 1}};
    EXPECT_TRUE(MetaApplySqueeze(&image, &steps).ok());
    EXPECT_EQ(image.nb_meta_channels, 3u);
  }
  {
    ModularImage image = MakeImage(8, 8, 2);
    std::vector<SqueezeStep> steps = {{true, true, 1, 2}};  // Ends past the last channel.
    EXPECT_FALSE(MetaApplySqueeze(&image, &steps).ok());
    steps = {{true, true, 0x80000000u, 1}};  // Negative as signed.
    EXPECT_FALSE(MetaApplySqueeze(&image, &steps).ok());
  }
  {
    // Shifts above 30 stop repeated squeezing of a one-sample channel.
    ModularImage image = MakeImage(1, 1, 1);
    std::vector<SqueezeStep> steps(40, SqueezeStep(true, true, 0, 1));
    EXPECT_FALSE(MetaApplySqueeze(&image, &steps).ok());
  }
  {
    // Inverse with a residual wider than its average.
    ModularImage image = MakeImage(4, 4, 2);
    image.channels[0].w = 2;
    std::vector<SqueezeStep> steps = {{true, true, 0, 1}};
    EXPECT_FALSE(InverseSqueeze(&image, steps, nullptr).ok());
  }
}

}  // namespace
}  // namespace vog
