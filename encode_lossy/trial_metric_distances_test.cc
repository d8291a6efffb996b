// SPDX-License-Identifier: BSD-3-Clause
// The metric's per-varblock distances of a trial, made a group row and a
// band of columns at a time, are those of the whole frame decoded and
// measured whole, bit for bit: on frames across the groups' and the DC
// groups' edges and the cuts between the passes over columns, on one thread
// and on four, trial after trial; a reader that fails fails the trial.
#include "encode_lossy/trial_metric_distances.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vog/cms.h>

#include "core/image_ops.h"
#include "encode_lossy/encode_decode_roundtrip.h"
#include "encode_lossy/metric_comparator.h"
#include "encode_lossy/quant_field_varblocks.h"
#include "testing/planned_vardct_frame.h"
#include "testing/thread_runner.h"

namespace vog {
namespace {

using testing::Heap;

const VogCmsInterface& Cms() { return *VogGetDefaultCms(); }

// The refinement's metric.
MetricParams Params() {
  MetricParams params;
  params.hf_asymmetry = 1.0f;
  params.x_multiplier = 1.0f;
  params.intensity_target = 80.0f;
  return params;
}

// The distances as the whole frame gives them: decoded whole, compared
// whole with the linear picture, the map turned into distances if the
// comparator scores similarity, then per varblock.
ValueOrStatus<ImagePlane> WholeFrameDistances(testing::PlannedFrame* frame,
                                              const ParallelRunnerHandle& pool) {
  VOG_ASSIGN_OR_RETURN(ImagePack decoded,
                       EncodeDecodeRoundtrip(frame->header, frame->xyb, &frame->state, Cms(), pool));
  MetricComparator comparator(Params(), Cms(), pool);
  VOG_RETURN_IF_ERROR(comparator.SetLinearReference(frame->linear));
  ImagePlane diffmap;
  float score = 0.0f;
  VOG_RETURN_IF_ERROR(comparator.Compare(decoded, &diffmap, &score));
  if (comparator.GoodScoreThreshold() >= comparator.BadScoreThreshold()) {
    for (size_t y = 0; y < diffmap.ysize(); ++y) {
      float* row = diffmap.Row<float>(y);
      for (size_t x = 0; x < diffmap.xsize(); ++x) row[x] = -row[x];
    }
  }
  return TileDistanceMap(Heap(), diffmap, 8, frame->state.transform_types);
}

// Cells of two maps that differ in their bits.
size_t DifferingCells(const ImagePlane& a, const ImagePlane& b) {
  if (a.xsize() != b.xsize() || a.ysize() != b.ysize()) return SIZE_MAX;
  size_t differing = 0;
  for (size_t y = 0; y < a.ysize(); ++y) {
    for (size_t x = 0; x < a.xsize(); ++x) {
      differing += memcmp(a.Row<float>(y) + x, b.Row<float>(y) + x, sizeof(float)) != 0;
    }
  }
  return differing;
}

TEST(TrialMetricDistancesTest, MatchTheWholeFrameMeasuredWholeBitForBit) {
  struct Shape {
    uint64_t xsize, ysize;
  };
  // One pass with partial groups both ways; two passes (cut at 1536) across
  // the DC groups' column edge at 2048; three passes (cuts at 1792 and
  // 3584); a column of groups across the DC groups' row edge.
  const Shape shapes[] = {{300, 276}, {2700, 48}, {5300, 24}, {72, 2100}};
  for (const Shape& shape : shapes) {
    auto picture = testing::TestPicture(shape.xsize, shape.ysize, /*photo=*/true, 11);
    ASSERT_TRUE(picture.ok());
    for (size_t threads : {0, 4}) {
      SCOPED_TRACE(::testing::Message() << shape.xsize << "x" << shape.ysize << ", " << threads
                                        << " threads");
      testing::ThreadRunner runner(threads);
      testing::PlannedFrame frame;
      testing::PlannedFrameOptions options;
      options.speed_tier = 2;
      ASSERT_TRUE(testing::PlanVarDctFrame(picture.value(), options, runner.handle, &frame).ok());
      // Both start from the raw quant field as planned, which the groups'
      // coefficients adjust.
      auto raw = CreatePlane(Heap(), frame.state.raw_quant_field.xsize(),
                             frame.state.raw_quant_field.ysize(), sizeof(int32_t), 0);
      ASSERT_TRUE(raw.ok());
      ASSERT_TRUE(CopyPlane(frame.state.raw_quant_field, &raw.value()).ok());
      auto whole = WholeFrameDistances(&frame, runner.handle);
      ASSERT_TRUE(whole.ok());

      const LinearRowReader reader = RowsOfImage(frame.linear);
      TrialMetric trials(frame.header, frame.xyb, &frame.state, reader, Params(), 8, Cms());
      for (int trial = 0; trial < 2; ++trial) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        ASSERT_TRUE(CopyPlane(raw.value(), &frame.state.raw_quant_field).ok());
        auto rows = trials.Distances(runner.handle);
        ASSERT_TRUE(rows.ok());
        EXPECT_EQ(DifferingCells(rows.value(), whole.value()), 0u);
      }
      // The groups' adjustments of the field are the whole frame's.
      auto adjusted = CreatePlane(Heap(), raw.value().xsize(), raw.value().ysize(),
                                  sizeof(int32_t), 0);
      ASSERT_TRUE(adjusted.ok());
      ASSERT_TRUE(CopyPlane(frame.state.raw_quant_field, &adjusted.value()).ok());
      ASSERT_TRUE(CopyPlane(raw.value(), &frame.state.raw_quant_field).ok());
      ASSERT_TRUE(WholeFrameDistances(&frame, runner.handle).ok());
      for (size_t y = 0; y < raw.value().ysize(); ++y) {
        EXPECT_EQ(memcmp(adjusted.value().Row<int32_t>(y),
                         frame.state.raw_quant_field.Row<int32_t>(y),
                         raw.value().xsize() * sizeof(int32_t)),
                  0);
      }
    }
  }
}

TEST(TrialMetricDistancesTest, AReaderThatFailsOrFallsShortFailsTheTrial) {
  auto picture = testing::TestPicture(96, 80, /*photo=*/true, 3);
  ASSERT_TRUE(picture.ok());
  testing::PlannedFrame frame;
  testing::PlannedFrameOptions options;
  options.speed_tier = 2;
  ASSERT_TRUE(
      testing::PlanVarDctFrame(picture.value(), options, ParallelRunnerHandle(), &frame).ok());
  const LinearRowReader whole = RowsOfImage(frame.linear);
  size_t calls = 0;
  const LinearRowReader failing = [&](const VogMemoryManager* manager,
                                      const Rect& rect) -> ValueOrStatus<ThreePlaneImage> {
    if (++calls == 2) return Status(STATUS_ERROR);
    return whole(manager, rect);
  };
  const LinearRowReader short_rows = [&](const VogMemoryManager* manager,
                                         const Rect& rect) -> ValueOrStatus<ThreePlaneImage> {
    Rect fewer = rect;
    fewer.xsize -= 1;
    return whole(manager, fewer);
  };
  for (const LinearRowReader* reader : {&failing, &short_rows}) {
    auto distances = TrialMetricDistances(frame.header, frame.xyb, &frame.state, *reader, Params(),
                                          8, Cms(), ParallelRunnerHandle());
    EXPECT_FALSE(distances.ok());
  }
  EXPECT_EQ(calls, 2u);
  // The picture itself, outside it: refused.
  EXPECT_FALSE(whole(Heap(), Rect{90, 0, 8, 8}).ok());
  EXPECT_TRUE(TrialMetricDistances(frame.header, frame.xyb, &frame.state, whole, Params(), 8,
                                   Cms(), ParallelRunnerHandle())
                  .ok());
}

}  // namespace
}  // namespace vog
