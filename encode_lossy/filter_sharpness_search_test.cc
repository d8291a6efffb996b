// SPDX-License-Identifier: BSD-3-Clause
// The sharpness search: its gates, its choices on edges and on flat areas,
// the candidates by distance, the block error by hand and the render it
// scores, the same on any number of threads.
#include "encode_lossy/filter_sharpness_search.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <set>
#include <utility>
#include <vector>


#include "core/image_ops.h"
#include "testing/planned_vardct_frame.h"
#include "testing/thread_runner.h"

namespace vog {
namespace {

using testing::Heap;

// Linear sRGB: the left half thin dark lines on a light ground (edges that
// ring once quantized), the right half flat grey.
ThreePlaneImage EdgesAndFlat(size_t xsize, size_t ysize) {
  auto made = CreateThreePlaneImage(Heap(), xsize, ysize);
  EXPECT_TRUE(made.ok());
  ThreePlaneImage image = std::move(made).value();
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < ysize; ++y) {
      float* row = image.Row<float>(c, y);
      for (size_t x = 0; x < xsize; ++x) {
        if (x < xsize / 2) {
          row[x] = (x % 7 < 2 || y % 11 < 2) ? 0.02f : 0.8f;
        } else {
          row[x] = 0.2f;
        }
      }
    }
  }
  return image;
}

// Rows of `image` as the encoder reads them again, each call a fresh copy;
// `calls`, when given, gets each call's first row and row count.
ReferenceRowReader RowsOf(const ThreePlaneImage& image,
                          std::vector<std::pair<uint64_t, uint64_t>>* calls = nullptr) {
  return [&image, calls](uint64_t y0, uint64_t ysize) -> ValueOrStatus<ThreePlaneImage> {
    if (calls != nullptr) calls->emplace_back(y0, ysize);
    if (y0 + ysize > image.ysize()) return VOG_FAILURE("rows past the picture");
    VOG_ASSIGN_OR_RETURN(ThreePlaneImage rows, CreateThreePlaneImage(Heap(), image.xsize(), ysize));
    VOG_RETURN_IF_ERROR(CopyThreePlaneImageRect(image, Rect{0, y0, image.xsize(), ysize}, &rows,
                                                Rect{0, 0, image.xsize(), ysize}));
    return rows;
  };
}

std::vector<uint8_t> Sharpness(const EncoderPassState& state) {
  std::vector<uint8_t> values;
  const ImagePlane& plane = state.epf_sharpness;
  for (size_t y = 0; y < plane.ysize(); ++y) {
    const uint8_t* row = plane.Row<uint8_t>(y);
    values.insert(values.end(), row, row + plane.xsize());
  }
  return values;
}

TEST(ChooseFilterSharpnessTest, EdgesAndFlatAreasTakeDifferentValuesOnAnyThreadCount) {
  const ThreePlaneImage picture = EdgesAndFlat(128, 64);
  std::vector<uint8_t> first;
  for (size_t threads : {0, 1, 4}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    testing::ThreadRunner runner(threads);
    testing::PlannedFrame frame;
    testing::PlannedFrameOptions options;
    options.distance = 3.0f;
    options.epf_iters = 2;
    ASSERT_TRUE(testing::PlanVarDctFrame(picture, options, runner.handle, &frame).ok());
    ASSERT_TRUE(
        ChooseFilterSharpness(frame.header, &frame.state, RowsOf(frame.reference), runner.handle)
            .ok());
    const std::vector<uint8_t> values = Sharpness(frame.state);
    if (threads == 0) {
      first = values;
      const size_t bw = frame.state.frame_grid.xsize_blocks;
      std::vector<size_t> edges(8), flat(8);
      for (size_t i = 0; i < values.size(); ++i) {
        // Only the candidates of distances up to 4.5.
        ASSERT_TRUE(values[i] == 0 || values[i] == 2 || values[i] == 7) << int{values[i]};
        // Blocks away from the border between the halves: near it, where
        // every candidate does about equally well, the neighbours' choices
        // decide. On the flat side that reaches over a whole varblock that
        // starts at the border: up to 32 pixels wide, it carries the
        // border's ringing across its width.
        const size_t bx = i % bw;
        if (bx + 1 < bw / 2) ++edges[values[i]];
        if (bx >= bw / 2 + 4) ++flat[values[i]];
      }
      // The flat half has nothing to filter and keeps sharpness 0; most
      // edge blocks are filtered.
      EXPECT_EQ(flat[0], flat[0] + flat[2] + flat[7]);
      EXPECT_GT(edges[2] + edges[7], edges[0]);
    } else {
      EXPECT_EQ(values, first);
    }
  }
}

TEST(ChooseFilterSharpnessTest, LargeDistancesTryZeroAndFourOnly) {
  const ThreePlaneImage picture = EdgesAndFlat(64, 64);
  testing::PlannedFrame frame;
  testing::PlannedFrameOptions options;
  options.distance = 6.0f;
  options.epf_iters = 1;
  ASSERT_TRUE(testing::PlanVarDctFrame(picture, options, ParallelRunnerHandle(), &frame).ok());
  ASSERT_TRUE(
      ChooseFilterSharpness(frame.header, &frame.state, RowsOf(frame.reference),
                            ParallelRunnerHandle())
          .ok());
  std::set<uint8_t> seen;
  for (uint8_t v : Sharpness(frame.state)) seen.insert(v);
  EXPECT_TRUE(seen.count(4) == 1);
  seen.erase(0);
  seen.erase(4);
  EXPECT_TRUE(seen.empty());
}

TEST(ChooseFilterSharpnessTest, SmallDistancesFastTiersAndNoFilterGiveFourEverywhere) {
  struct Case {
    float distance;
    int32_t speed_tier;
    uint32_t epf_iters;
    uint32_t upsampling;
  };
  const Case cases[] = {
      {0.3f, 3, 1, 1},  // distance below 0.5
      {2.0f, 5, 1, 1},  // speed tier above 4
      {2.0f, 3, 0, 1},  // no filter iterations
      {2.0f, 3, 1, 2},  // renders larger than the coded working image
  };
  const ThreePlaneImage picture = EdgesAndFlat(64, 32);
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::Message() << test.distance << " tier " << test.speed_tier << " epf "
                                      << test.epf_iters << " upsampling " << test.upsampling);
    testing::PlannedFrame frame;
    testing::PlannedFrameOptions options;
    options.distance = test.distance;
    options.speed_tier = test.speed_tier;
    options.epf_iters = test.epf_iters;
    ASSERT_TRUE(testing::PlanVarDctFrame(picture, options, ParallelRunnerHandle(), &frame).ok());
    frame.header.upsampling = test.upsampling;
    ASSERT_TRUE(FillBytePlane(1, &frame.state.epf_sharpness).ok());
    // Without coefficients any render would fail, and a failing read
    // would too: nothing is rendered or read.
    frame.state.coefficients.clear();
    const ReferenceRowReader unreadable = [](uint64_t, uint64_t) {
      return ValueOrStatus<ThreePlaneImage>(VOG_FAILURE("unreadable"));
    };
    ASSERT_TRUE(
        ChooseFilterSharpness(frame.header, &frame.state, unreadable, ParallelRunnerHandle())
            .ok());
    for (uint8_t v : Sharpness(frame.state)) ASSERT_EQ(v, 4);
  }
}

TEST(ChooseFilterSharpnessTest, FailsWhenTheMaskingDoesNotCoverTheFrame) {
  const ThreePlaneImage picture = EdgesAndFlat(64, 32);
  testing::PlannedFrame frame;
  testing::PlannedFrameOptions options;
  options.distance = 2.0f;
  options.epf_iters = 1;
  ASSERT_TRUE(testing::PlanVarDctFrame(picture, options, ParallelRunnerHandle(), &frame).ok());
  auto small = CreateFloatPlane(Heap(), 32, 32);
  ASSERT_TRUE(small.ok());
  frame.state.pixel_masking = std::move(small).value();
  EXPECT_FALSE(
      ChooseFilterSharpness(frame.header, &frame.state, RowsOf(frame.reference),
                            ParallelRunnerHandle())
          .ok());
}

TEST(BlockFilterErrorTest, WeighsSquaredDifferencesByChannel) {
  auto reference = CreateThreePlaneImage(Heap(), 20, 12);
  auto rendered = CreateThreePlaneImage(Heap(), 20, 12);
  auto weights = CreateFloatPlane(Heap(), 20, 12);
  ASSERT_TRUE(reference.ok() && rendered.ok() && weights.ok());
  ZeroFillThreePlaneImage(&reference.value());
  ZeroFillThreePlaneImage(&rendered.value());
  for (size_t y = 0; y < 12; ++y) {
    for (size_t x = 0; x < 20; ++x) weights.value().Row<float>(y)[x] = 2.0f;
  }
  // Block (row 0, column 1): X off by 0.5 at one pixel, Y by 0.25 at two.
  reference.value().Row<float>(0, 3)[9] = 0.5f;
  rendered.value().Row<float>(1, 0)[8] = 0.25f;
  rendered.value().Row<float>(1, 7)[15] = -0.25f;
  // Block (row 1, column 2), cut to 4 × 4 by the image: B off by 1 twice,
  // and once outside the image's width would be (no such pixel exists).
  reference.value().Row<float>(2, 8)[16] = 1.0f;
  reference.value().Row<float>(2, 11)[19] = 1.0f;
  // e = m² · diff², m = 2: X 4 · 0.25 = 1, Y 2 · 4 · 0.0625 = 0.5, B 2 · 4.
  EXPECT_FLOAT_EQ(BlockFilterError(reference.value(), rendered.value(), weights.value(), 0, 1),
                  static_cast<float>(12.339445295782363 * 1.0 + 0.5));
  EXPECT_FLOAT_EQ(BlockFilterError(reference.value(), rendered.value(), weights.value(), 1, 2),
                  0.2f * 8.0f);
  EXPECT_EQ(BlockFilterError(reference.value(), rendered.value(), weights.value(), 0, 0), 0.0f);
}

TEST(RenderEncodedFrameTest, RendersTheFrameInXybCloseToTheInput) {
  auto picture = testing::TestPicture(72, 40, /*photo=*/true, 3);
  ASSERT_TRUE(picture.ok());
  testing::PlannedFrame frame;
  testing::PlannedFrameOptions options;
  options.gab = true;
  options.epf_iters = 1;
  ASSERT_TRUE(
      testing::PlanVarDctFrame(picture.value(), options, ParallelRunnerHandle(), &frame).ok());
  auto rendered = RenderEncodedFrame(frame.header, &frame.state, frame.state.coefficients,
                                     ParallelRunnerHandle());
  ASSERT_TRUE(rendered.ok());
  // A header that upsamples a frame the pass state does not.
  FrameHeader upsampled = frame.header;
  upsampled.upsampling = 2;
  EXPECT_FALSE(RenderEncodedFrame(upsampled, &frame.state, frame.state.coefficients,
                                  ParallelRunnerHandle())
                   .ok());
  ASSERT_EQ(rendered.value().xsize(), 72u);
  ASSERT_EQ(rendered.value().ysize(), 40u);
  // XYB ranges: X about ±0.03, Y and B up to about 0.8.
  const float tolerance[3] = {0.004f, 0.04f, 0.06f};
  for (size_t c = 0; c < 3; ++c) {
    double sum = 0;
    for (size_t y = 0; y < 40; ++y) {
      for (size_t x = 0; x < 72; ++x) {
        sum += fabsf(rendered.value().Row<float>(c, y)[x] - frame.reference.Row<float>(c, y)[x]);
      }
    }
    EXPECT_LT(sum / (72 * 40), tolerance[c] / 4) << "channel " << c;
  }
}

// Scoring the render band by band as its rows arrive gives every block the
// error the whole render gives it, bit for bit, on any number of threads,
// over a frame of four groups whose filters reach across the group borders.
TEST(RenderBlockFilterErrorsTest, MatchesTheErrorsOfTheWholeRender) {
  auto picture = testing::TestPicture(264, 264, /*photo=*/true, 7);
  ASSERT_TRUE(picture.ok());
  testing::PlannedFrame frame;
  testing::PlannedFrameOptions options;
  options.gab = true;
  options.epf_iters = 3;
  ASSERT_TRUE(
      testing::PlanVarDctFrame(picture.value(), options, ParallelRunnerHandle(), &frame).ok());
  ASSERT_EQ(frame.state.frame_grid.num_groups, 4u);
  auto weights = CreateFloatPlane(Heap(), 264, 264);
  ASSERT_TRUE(weights.ok());
  for (size_t y = 0; y < 264; ++y) {
    for (size_t x = 0; x < 264; ++x) weights.value().Row<float>(y)[x] = 0.5f + (x * 7 + y) % 5;
  }
  auto rendered = RenderEncodedFrame(frame.header, &frame.state, frame.state.coefficients,
                                     ParallelRunnerHandle());
  ASSERT_TRUE(rendered.ok());
  const size_t blocks = 33;
  for (size_t threads : {0, 1, 3}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    testing::ThreadRunner runner(threads);
    auto errors = CreateFloatPlane(Heap(), blocks, blocks);
    ASSERT_TRUE(errors.ok());
    std::vector<std::pair<uint64_t, uint64_t>> reads;
    ASSERT_TRUE(RenderBlockFilterErrors(frame.header, &frame.state, frame.state.coefficients,
                                        RowsOf(frame.reference, &reads), weights.value(),
                                        runner.handle, &errors.value())
                    .ok());
    // The reference is read a group row at a time, each once.
    const std::vector<std::pair<uint64_t, uint64_t>> group_rows = {{0, 256}, {256, 8}};
    EXPECT_EQ(reads, group_rows);
    for (size_t by = 0; by < blocks; ++by) {
      for (size_t bx = 0; bx < blocks; ++bx) {
        const float whole = BlockFilterError(frame.reference, rendered.value(), weights.value(),
                                             by, bx);
        const float banded = errors.value().Row<float>(by)[bx];
        ASSERT_EQ(memcmp(&whole, &banded, sizeof(float)), 0) << "block " << bx << ", " << by;
      }
    }
  }
  // Weights that do not cover the frame are refused.
  auto small = CreateFloatPlane(Heap(), 200, 264);
  ASSERT_TRUE(small.ok());
  auto errors = CreateFloatPlane(Heap(), blocks, blocks);
  ASSERT_TRUE(errors.ok());
  EXPECT_FALSE(RenderBlockFilterErrors(frame.header, &frame.state, frame.state.coefficients,
                                       RowsOf(frame.reference), small.value(),
                                       ParallelRunnerHandle(), &errors.value())
                   .ok());
  // So are a reference that fails to read its second group row and one of
  // fewer rows or columns than asked for.
  const ReferenceRowReader failing = [&](uint64_t y0, uint64_t ysize) {
    if (y0 != 0) return ValueOrStatus<ThreePlaneImage>(VOG_FAILURE("unreadable"));
    return RowsOf(frame.reference)(y0, ysize);
  };
  const ReferenceRowReader short_rows = [&](uint64_t y0, uint64_t ysize) {
    return RowsOf(frame.reference)(y0, ysize - 1);
  };
  const ReferenceRowReader narrow = [](uint64_t, uint64_t ysize) {
    return ValueOrStatus<ThreePlaneImage>(CreateThreePlaneImage(Heap(), 200, ysize));
  };
  for (const ReferenceRowReader* reader : {&failing, &short_rows, &narrow}) {
    EXPECT_FALSE(RenderBlockFilterErrors(frame.header, &frame.state, frame.state.coefficients,
                                         *reader, weights.value(), ParallelRunnerHandle(),
                                         &errors.value())
                     .ok());
  }
}

// A render handed back is written over: filled with NaN first, of the
// frame's size it gives the fresh render's planes bit for bit (and keeps
// its memory); of another size it is replaced by an image of the frame's.
TEST(RenderEncodedFrameTest, WritesOverAnEarlierRenderHandedBack) {
  auto picture = testing::TestPicture(72, 40, /*photo=*/true, 5);
  ASSERT_TRUE(picture.ok());
  testing::PlannedFrame frame;
  testing::PlannedFrameOptions options;
  options.gab = true;
  options.epf_iters = 2;
  ASSERT_TRUE(
      testing::PlanVarDctFrame(picture.value(), options, ParallelRunnerHandle(), &frame).ok());
  auto fresh = RenderEncodedFrame(frame.header, &frame.state, frame.state.coefficients,
                                  ParallelRunnerHandle());
  ASSERT_TRUE(fresh.ok());
  for (const size_t width : {72, 80}) {
    auto old = CreateThreePlaneImage(Heap(), width, 40);
    ASSERT_TRUE(old.ok());
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < 40; ++y) {
        float* row = old.value().Row<float>(c, y);
        for (size_t x = 0; x < width; ++x) row[x] = NAN;
      }
    }
    const float* old_start = old.value().Row<float>(0, 0);
    auto again = RenderEncodedFrame(frame.header, &frame.state, frame.state.coefficients,
                                    ParallelRunnerHandle(), std::move(old).value());
    ASSERT_TRUE(again.ok());
    ASSERT_EQ(again.value().xsize(), 72u);
    ASSERT_EQ(again.value().ysize(), 40u);
    EXPECT_EQ(again.value().Row<float>(0, 0) == old_start, width == 72);
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < 40; ++y) {
        EXPECT_EQ(memcmp(again.value().Row<float>(c, y), fresh.value().Row<float>(c, y),
                         72 * sizeof(float)),
                  0)
            << "width " << width << " channel " << c << " row " << y;
      }
    }
  }
}

}  // namespace
}  // namespace vog
