// SPDX-License-Identifier: BSD-3-Clause
// The quant-field refinement: per-channel maximum errors, the metric-driven
// loop, the cases that change nothing, and fields and distances it refuses.
#include "encode_lossy/quant_field_refinement.h"

#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <string.h>

#include <vector>

#include <vog/cms.h>
#include <vog/thread_parallel_runner.h>

#include "core/image_ops.h"
#include "encode_lossy/encode_decode_roundtrip.h"
#include "encode_lossy/lossy_heuristics.h"
#include "encode_lossy/metric_comparator.h"
#include "encode_lossy/trial_metric_distances.h"
#include "testing/planned_vardct_frame.h"

namespace vog {
namespace {

using testing::Heap;

const VogCmsInterface& Cms() { return *VogGetDefaultCms(); }

std::vector<int32_t> RawField(const EncoderPassState& state) {
  std::vector<int32_t> values;
  const ImagePlane& plane = state.raw_quant_field;
  for (size_t y = 0; y < plane.ysize(); ++y) {
    const int32_t* row = plane.Row<int32_t>(y);
    values.insert(values.end(), row, row + plane.xsize());
  }
  return values;
}

std::vector<float> FloatField(const ImagePlane& plane) {
  std::vector<float> values;
  for (size_t y = 0; y < plane.ysize(); ++y) {
    const float* row = plane.Row<float>(y);
    values.insert(values.end(), row, row + plane.xsize());
  }
  return values;
}

// The largest error of any varblock of the frame decoded from the pass
// state as it stands, relative to the allowed maxima, how many varblocks
// exceed them and how many there are.
float LargestRelativeError(testing::PlannedFrame* frame, size_t* over, size_t* varblocks) {
  auto decoded = DecodeEncodedFrame(frame->header, &frame->state, ParallelRunnerHandle());
  EXPECT_TRUE(decoded.ok());
  if (!decoded.ok()) return INFINITY;
  const ThreePlaneImage& out = decoded.value().colour();
  const EncoderPassState& state = frame->state;
  const FrameGrid& grid = state.frame_grid;
  float largest = 0;
  *over = 0;
  *varblocks = 0;
  for (size_t by = 0; by < grid.ysize_blocks; ++by) {
    for (size_t bx = 0; bx < grid.xsize_blocks; ++bx) {
      const uint8_t cell = state.transform_types.Row(by)[bx];
      if (!IsFirstBlock(cell)) continue;
      const uint8_t type = CellType(cell);
      float error = 0;
      for (size_t c = 0; c < 3; ++c) {
        for (size_t y = 8 * by; y < std::min<size_t>(8 * (by + kCoveredBlocksY[type]), out.ysize());
             ++y) {
          for (size_t x = 8 * bx;
               x < std::min<size_t>(8 * (bx + kCoveredBlocksX[type]), out.xsize()); ++x) {
            error = std::max(error, fabsf(out.Row<float>(c, y)[x] - frame->xyb.Row<float>(c, y)[x]) /
                                        state.params.max_error[c]);
          }
        }
      }
      largest = std::max(largest, error);
      *over += error > 1.0f;
      ++*varblocks;
    }
  }
  return largest;
}

TEST(RefineQuantFieldTest, MaxErrorModeBringsVarblocksToTheirAllowedError) {
  auto picture = testing::TestPicture(96, 64, /*photo=*/true, 4);
  ASSERT_TRUE(picture.ok());
  testing::PlannedFrame frame;
  testing::PlannedFrameOptions options;
  // The decoded frame stays in the working image's XYB, as a DC frame's.
  options.colour_transform = ColourTransform::kNone;
  options.max_error[0] = 0.002f;
  options.max_error[1] = 0.01f;
  options.max_error[2] = 0.02f;
  options.distance = 2.0f;
  ASSERT_TRUE(
      testing::PlanVarDctFrame(picture.value(), options, ParallelRunnerHandle(), &frame).ok());
  size_t over_before = 0, varblocks = 0;
  const float before = LargestRelativeError(&frame, &over_before, &varblocks);
  EncoderStats stats;
  ASSERT_TRUE(RefineQuantField(frame.header, &frame.linear, frame.xyb, &frame.quant_field,
                               &frame.state, Cms(), ParallelRunnerHandle(), &stats)
                  .ok());
  // The coefficients of the refined field, as the frame path computes them.
  auto encoder = NewModularStreamEncoder(frame.header, frame.state.params, false, Heap());
  ASSERT_TRUE(encoder.ok());
  ASSERT_TRUE(InitEncoderPassState(frame.header, frame.xyb,
                                   Rect{0, 0, frame.xyb.xsize(), frame.xyb.ysize()}, Cms(),
                                   ParallelRunnerHandle(), &frame.state, &encoder.value(), nullptr)
                  .ok());
  size_t over_after = 0;
  const float after = LargestRelativeError(&frame, &over_after, &varblocks);
  // Measured: all 23 varblocks over before, the worst 23 times its allowed
  // error; 7 over after, the worst 1.34 times. Five rounds of scaling each
  // varblock's step by its error do not always land inside: the error does
  // not shrink in proportion to the step (rounding to the integer field,
  // its cap at 256, which the worst varblock reaches, and the global scale
  // following the field's median), and the last round's field is not
  // measured again.
  EXPECT_GT(before, 10.0f);
  EXPECT_EQ(over_before, varblocks);
  EXPECT_LT(after, 1.5f);
  EXPECT_LE(over_after, varblocks / 3);
  // The metric's counter is not the refinement's.
  EXPECT_EQ(stats.num_iterations, 0);
}

// The metric's largest score for the frame as the pass state holds it.
float MetricScore(testing::PlannedFrame* frame) {
  MetricComparator comparator(MetricParams(), Cms());
  EXPECT_TRUE(comparator.SetLinearReference(frame->linear).ok());
  auto decoded = DecodeEncodedFrame(frame->header, &frame->state, ParallelRunnerHandle());
  EXPECT_TRUE(decoded.ok());
  float score = INFINITY;
  if (decoded.ok()) {
    EXPECT_TRUE(comparator.Compare(decoded.value(), nullptr, &score).ok());
  }
  return score;
}

TEST(RefineQuantFieldTest, MetricLoopRunsItsTrialsAndKeepsTheFieldWithinItsBounds) {
  auto picture = testing::TestPicture(64, 64, /*photo=*/true, 5);
  ASSERT_TRUE(picture.ok());
  // Three trial encodes at speed tier 2, five at tier 1.
  for (int32_t tier : {2, 1}) {
    SCOPED_TRACE(::testing::Message() << "speed tier " << tier);
    testing::PlannedFrame frame;
    testing::PlannedFrameOptions options;
    options.speed_tier = tier;
    options.distance = 1.5f;
    ASSERT_TRUE(
        testing::PlanVarDctFrame(picture.value(), options, ParallelRunnerHandle(), &frame).ok());
    const float before = MetricScore(&frame);
    EncoderStats stats;
    stats.num_iterations = 10;
    ASSERT_TRUE(RefineQuantField(frame.header, &frame.linear, frame.xyb, &frame.quant_field,
                                 &frame.state, Cms(), ParallelRunnerHandle(), &stats)
                    .ok());
    EXPECT_EQ(stats.num_iterations, 10 + (tier == 1 ? 5 : 3));
    // The bounds lie 250 apart (to float rounding).
    const std::vector<float> field = FloatField(frame.quant_field);
    const float lo = *std::min_element(field.begin(), field.end());
    const float hi = *std::max_element(field.begin(), field.end());
    EXPECT_GT(lo, 0.0f);
    EXPECT_LE(hi / lo, 250.0f * 1.0001f);
    auto encoder = NewModularStreamEncoder(frame.header, frame.state.params, false, Heap());
    ASSERT_TRUE(encoder.ok());
    ASSERT_TRUE(InitEncoderPassState(frame.header, frame.xyb,
                                     Rect{0, 0, frame.xyb.xsize(), frame.xyb.ysize()}, Cms(),
                                     ParallelRunnerHandle(), &frame.state, &encoder.value(),
                                     nullptr)
                    .ok());
    // Measured: 1.89 before, 1.58 after at speed tier 2 and 1.60 at tier 1.
    EXPECT_LT(MetricScore(&frame), before);
  }
}

TEST(RefineQuantFieldTest, OutsideItsCasesNothingChanges) {
  struct Case {
    const char* name;
    int32_t speed_tier;
    bool linear;
    int32_t resampling;
    float full_size_distance;
    uint32_t ysize = 48;
  };
  const Case cases[] = {
      {"speed tier 3", 3, true, 1, 1.0f},
      {"no linear image", 2, false, 1, 1.0f},
      // Resampled by 2 at a full-size distance up to 4 × 2.
      {"resampled", 2, true, 2, 8.0f},
      // Below the metric's least side: its map of zeros says nothing.
      {"7 rows", 2, true, 1, 1.0f, 7},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto picture = testing::TestPicture(64, test.ysize, /*photo=*/true, 6);
    ASSERT_TRUE(picture.ok());
    testing::PlannedFrame frame;
    testing::PlannedFrameOptions options;
    options.speed_tier = test.speed_tier;
    ASSERT_TRUE(
        testing::PlanVarDctFrame(picture.value(), options, ParallelRunnerHandle(), &frame).ok());
    frame.state.params.resampling = test.resampling;
    frame.state.params.full_size_distance = test.full_size_distance;
    const std::vector<int32_t> raw = RawField(frame.state);
    const std::vector<float> field = FloatField(frame.quant_field);
    const int32_t scale = frame.state.quantizer.global_scale();
    EncoderStats stats;
    ASSERT_TRUE(RefineQuantField(frame.header, test.linear ? &frame.linear : nullptr, frame.xyb,
                                 &frame.quant_field, &frame.state, Cms(), ParallelRunnerHandle(),
                                 &stats)
                    .ok());
    EXPECT_EQ(RawField(frame.state), raw);
    EXPECT_EQ(FloatField(frame.quant_field), field);
    EXPECT_EQ(frame.state.quantizer.global_scale(), scale);
    EXPECT_EQ(stats.num_iterations, 0);
  }
}

TEST(RefineQuantFieldTest, RefusesFieldsAndImagesItCannotMeasure) {
  auto picture = testing::TestPicture(64, 48, /*photo=*/true, 7);
  ASSERT_TRUE(picture.ok());
  enum Fault { kZeroValue, kNanValue, kInfiniteValue, kNanInLinear, kLinearOfOtherSize };
  for (Fault fault : {kZeroValue, kNanValue, kInfiniteValue, kNanInLinear, kLinearOfOtherSize}) {
    SCOPED_TRACE(static_cast<int>(fault));
    testing::PlannedFrame frame;
    testing::PlannedFrameOptions options;
    options.speed_tier = 2;
    ASSERT_TRUE(
        testing::PlanVarDctFrame(picture.value(), options, ParallelRunnerHandle(), &frame).ok());
    ThreePlaneImage* linear = &frame.linear;
    ThreePlaneImage other;
    switch (fault) {
      case kZeroValue:
        frame.quant_field.Row<float>(2)[3] = 0.0f;
        break;
      case kNanValue:
        frame.quant_field.Row<float>(2)[3] = NAN;
        break;
      case kInfiniteValue:
        frame.quant_field.Row<float>(0)[0] = INFINITY;
        break;
      case kNanInLinear:
        // NaN distances never reach the rounding of the field.
        for (size_t y = 8; y < 24; ++y) frame.linear.Row<float>(1, y)[20] = NAN;
        break;
      case kLinearOfOtherSize: {
        auto made = CreateThreePlaneImage(Heap(), 56, 48);
        ASSERT_TRUE(made.ok());
        other = std::move(made).value();
        ZeroFillThreePlaneImage(&other);
        linear = &other;
        break;
      }
    }
    EXPECT_FALSE(RefineQuantField(frame.header, linear, frame.xyb, &frame.quant_field,
                                  &frame.state, Cms(), ParallelRunnerHandle(), nullptr)
                     .ok());
  }
}

// A refinement that fails ends the plan of the frame: the frame is not
// written with a partly refined field.
TEST(RefineQuantFieldTest, AFailingRefinementFailsTheHeuristics) {
  auto picture = testing::TestPicture(64, 48, /*photo=*/true, 8);
  ASSERT_TRUE(picture.ok());
  testing::PlannedFrame planned;
  testing::PlannedFrameOptions options;
  options.speed_tier = 2;
  ASSERT_TRUE(
      testing::PlanVarDctFrame(picture.value(), options, ParallelRunnerHandle(), &planned).ok());
  // A fresh state for the heuristics, over the planned frame's input.
  EncoderPassState state;
  ASSERT_TRUE(InitFrameEncoderState(&state, Heap(), &planned.metadata).ok());
  ASSERT_TRUE(InitSharedFrameState(planned.header, &state, kSharedFrameStateForEncoder).ok());
  ASSERT_TRUE(FillBytePlane(kUnsetTransformCell, &state.transform_types.cells).ok());
  state.params = planned.state.params;
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "linear image of another size" : "linear image of the frame's size");
    ThreePlaneImage linear;
    auto made = CreateThreePlaneImage(Heap(), fail ? 56 : 64, 48);
    ASSERT_TRUE(made.ok());
    linear = std::move(made).value();
    ASSERT_TRUE(CopyThreePlaneImageRect(planned.linear, Rect{0, 0, linear.xsize(), 48}, &linear,
                                        Rect{0, 0, linear.xsize(), 48})
                    .ok());
    auto working = CreateThreePlaneImage(Heap(), 64, 48);
    ASSERT_TRUE(working.ok());
    ASSERT_TRUE(CopyThreePlaneImage(planned.reference, &working.value()).ok());
    ASSERT_TRUE(FillBytePlane(kUnsetTransformCell, &state.transform_types.cells).ok());
    auto encoder = NewModularStreamEncoder(planned.header, state.params, false, Heap());
    ASSERT_TRUE(encoder.ok());
    EncoderStats stats;
    const LinearRowReader rows = RowsOfImage(linear);
    const Status status = RunLossyHeuristics(planned.header, &state, &encoder.value(), &rows,
                                             nullptr, &working.value(), Rect{0, 0, 64, 48}, Cms(),
                                             ParallelRunnerHandle(), &stats);
    EXPECT_EQ(status.ok(), !fail);
    EXPECT_EQ(stats.num_iterations, fail ? 0 : 3);
  }
  DestroyFrameEncoderState(&state);
}

}  // namespace
}  // namespace vog
