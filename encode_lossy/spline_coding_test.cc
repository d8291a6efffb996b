// SPDX-License-Identifier: BSD-3-Clause
// The spline stream against token lists derived by hand, read back by the
// decoder into the same record and drawn the same; the frame's spline set.
#include "encode_lossy/spline_coding.h"

#include <math.h>

#include <vector>

#include <gtest/gtest.h>
#include "core/bit_reader.h"
#include "core/zigzag.h"
#include "frame_decode/feature_readers.h"
#include "testing/bundle_bits.h"
#include "testing/feature_test_streams.h"

namespace vog {
namespace {

using testing::FillSplineSet;
using testing::Heap;
using testing::TestSpline;

// One map for all the drawing tests, so that two drawings can differ only through their splines.
ChromaFromLumaMap Cfl() {
  ChromaFromLumaMap cmap;
  cmap.base_correlation_x = 0.0f;
  cmap.base_correlation_b = 1.0f;
  return cmap;
}

// A curved stroke across a 48×40 picture: starting point (6, 8), then the
// second differences of the control points.
TestSpline Stroke() {
  TestSpline s;
  s.start_x = 6;
  s.start_y = 8;
  // Summed twice, these give steps of (10, 4), (12, 10) and (9, 11), so the control points run (6,
  // 8), (16, 12), (28, 22), (37, 33), all inside the picture.
  s.double_deltas = {{10, 4}, {2, 6}, {-3, 1}};
  s.colour[0][0] = 40;
  // Plane 1 carries the strongest colour, and it is the plane the drawing test measures.
  s.colour[1][0] = 300;
  s.colour[1][3] = -40;
  s.colour[2][0] = 120;
  s.sigma[0] = 12;
  s.sigma[1] = -3;
  return s;
}

std::vector<Token> Tokens(const SplineSet& set) {
  TokenStream stream;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this function
  // returns one.
  EXPECT_TRUE(MakeSplineTokens(set, &stream).ok());
  return std::vector<Token>(stream.begin(), stream.end());
}

TEST(SplineTokensTest, OneSplineByHand) {
  SplineSet set;
  TestSpline s;
  s.colour[1][0] = 7;
  s.sigma[31] = -2;
  ASSERT_TRUE(FillSplineSet({s}, -1, &set).ok());
  // Halves round away from zero: (10.5, 3.5) is coded as (11, 4).
  set.mutable_starting_points()->data()[0] = {10.5f, 3.5f};
  std::vector<Token> expected = {
      {kSplineContextNumSplines, 0},
      {kSplineContextStartingPosition, 11},
      {kSplineContextStartingPosition, 4},
      {kSplineContextQuantAdjustment, 1},  // PackSigned(-1)
      {kSplineContextNumControlPoints, 0},
  };
  // 32 X, 32 Y (the first 7, PackSigned 14), 32 B, 32 sigma (the last -2,
  // PackSigned 3).
  for (size_t i = 0; i < 128; ++i) {
    // The position is 32 × plane + k: colour[1][0] lands at 32 and sigma[31] at 3 × 32 + 31 = 127.
    expected.emplace_back(kSplineContextDct, i == 32 ? 14u : i == 127 ? 3u : 0u);
  }
  EXPECT_EQ(Tokens(set), expected);
}

TEST(SplineTokensTest, LaterStartsAndControlPointsAreSignedDifferences) {
  SplineSet set;
  TestSpline a = Stroke();
  TestSpline b;
  b.start_x = 2;  // 6 → 2: -4, PackSigned 7
  b.start_y = 30;  // 8 → 30: 22, PackSigned 44
  b.double_deltas = {{-5, 0}};
  ASSERT_TRUE(FillSplineSet({a, b}, 3, &set).ok());
  const std::vector<Token> tokens = Tokens(set);
  // The count, two starting points and the adjustment make 6. The first spline adds its delta
  // count, three pairs and 128 coefficients, the second its count, one pair and 128, for 272 in
  // all.
  ASSERT_EQ(tokens.size(), 6u + 1 + 6 + 128 + 1 + 2 + 128);
  // The 13 tokens before the first coefficient. Both starting points come ahead of the adjustment,
  // and the first spline's deltas follow it: 10 packs to 20, -3 to 5.
  const std::vector<Token> head = {{kSplineContextNumSplines, 1},
                                   {kSplineContextStartingPosition, 6},
                                   {kSplineContextStartingPosition, 8},
                                   {kSplineContextStartingPosition, 7},
                                   {kSplineContextStartingPosition, 44},
                                   {kSplineContextQuantAdjustment, 6},
                                   {kSplineContextNumControlPoints, 3},
                                   {kSplineContextControlPoints, 20},
                                   {kSplineContextControlPoints, 8},
                                   {kSplineContextControlPoints, 4},
                                   {kSplineContextControlPoints, 12},
                                   {kSplineContextControlPoints, 5},
                                   {kSplineContextControlPoints, 2}};
  EXPECT_EQ(std::vector<Token>(tokens.begin(), tokens.begin() + head.size()), head);
  // The second spline's part begins at 13 + 128 = 141, right after the first one's coefficients.
  const size_t second = head.size() + 128;
  EXPECT_EQ(tokens[second], Token(kSplineContextNumControlPoints, 1));
  EXPECT_EQ(tokens[second + 1], Token(kSplineContextControlPoints, 9));
  EXPECT_EQ(tokens[second + 2], Token(kSplineContextControlPoints, 0));
}

TEST(SplineTokensTest, RefusesWhatCannotBeCoded) {
  struct Case {
    const char* what;
    float x0, y0, x1, y1;
    int64_t delta;
  };
  // Each row breaks one rule and keeps the other values codable, so a failure can only come from
  // the value named. The two delta rows sit one step outside the int32_t range at either end.
  const Case cases[] = {
      {"negative first x", -1.0f, 0.0f, 0.0f, 0.0f, 0},
      {"negative first y after rounding", 3.0f, -0.5f, 0.0f, 0.0f, 0},
      {"NaN start", NAN, 0.0f, 0.0f, 0.0f, 0},
      {"infinite start", 1.0f, 1.0f, INFINITY, 0.0f, 0},
      {"start past 32 bits", 1.0f, 1.0f, 3e9f, 0.0f, 0},
      {"control-point delta past 32 bits", 1.0f, 1.0f, 1.0f, 1.0f, int64_t{1} << 31},
      {"negative delta past 32 bits", 1.0f, 1.0f, 1.0f, 1.0f, -(int64_t{1} << 31) - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SplineSet set;
    TestSpline s;
    s.double_deltas = {{1, c.delta}};
    ASSERT_TRUE(FillSplineSet({s, s}, 0, &set).ok());
    // Written over the filled set, which lets a row use starting points that are negative,
    // fractional or not finite.
    set.mutable_starting_points()->data()[0] = {c.x0, c.y0};
    set.mutable_starting_points()->data()[1] = {c.x1, c.y1};
    TokenStream tokens;
    EXPECT_EQ(MakeSplineTokens(set, &tokens).code(), STATUS_ERROR);
    // The delta rows fail only after the count, the starts and the adjustment have been tokenised,
    // so this also checks that no partial list gets out.
    EXPECT_TRUE(tokens.empty());
    BitWriter writer(Heap());
    EXPECT_EQ(WriteSplines(set, &writer, 0, EntropyEncodingOptions(), nullptr).code(),
              STATUS_ERROR);
  }
  // The most negative 32-bit delta still fits.
  SplineSet set;
  TestSpline s;
  s.double_deltas = {{-(int64_t{1} << 31), 0}};
  ASSERT_TRUE(FillSplineSet({s}, 0, &set).ok());
  TokenStream tokens;
  ASSERT_TRUE(MakeSplineTokens(set, &tokens).ok());
  // Index 5 is the first dx, after the count, x, y, the adjustment and the number of deltas.
  // PackSigned(-2^31) is 2^32 - 1, the top of the unsigned range.
  EXPECT_EQ(tokens[5].value, UINT32_MAX);
  // No splines.
  SplineSet empty;
  BitWriter writer(Heap());
  EXPECT_EQ(WriteSplines(empty, &writer, 0, EntropyEncodingOptions(), nullptr).code(),
            STATUS_ERROR);
  // The refusal comes before any entropy code is built, so not one bit has been written.
  EXPECT_EQ(writer.BitsWritten(), 0u);
}

// The sizes are asserted first because the loops index `b` by the sizes of `a`. A failed ASSERT
// leaves only this function; the calling test runs on.
void ExpectSameSplines(const SplineSet& a, const SplineSet& b) {
  EXPECT_EQ(a.quant_adjustment(), b.quant_adjustment());
  ASSERT_EQ(a.splines().size(), b.splines().size());
  ASSERT_EQ(a.deltas().size(), b.deltas().size());
  for (size_t i = 0; i < a.splines().size(); ++i) {
    // Exact equality holds only for sets whose starting points are whole numbers, since coding
    // rounds them.
    EXPECT_EQ(a.starting_points()[i].x, b.starting_points()[i].x);
    EXPECT_EQ(a.starting_points()[i].y, b.starting_points()[i].y);
    // The decoder has to lay the shared delta list out in the same order for these offsets to
    // agree.
    EXPECT_EQ(a.splines()[i].first_delta, b.splines()[i].first_delta);
    EXPECT_EQ(a.splines()[i].num_deltas, b.splines()[i].num_deltas);
    EXPECT_EQ(memcmp(a.splines()[i].colour_dct, b.splines()[i].colour_dct,
                     sizeof(a.splines()[i].colour_dct)),
              0);
    EXPECT_EQ(memcmp(a.splines()[i].sigma_dct, b.splines()[i].sigma_dct,
                     sizeof(a.splines()[i].sigma_dct)),
              0);
  }
  for (size_t i = 0; i < a.deltas().size(); ++i) {
    EXPECT_EQ(a.deltas()[i].dx, b.deltas()[i].dx);
    EXPECT_EQ(a.deltas()[i].dy, b.deltas()[i].dy);
  }
}

// Writes `set` and reads it back with the decoder's reader.
Status RoundTrip(const SplineSet& set, uint64_t num_pixels, SplineSet* read) {
  BitWriter writer(Heap());
  EncoderStats stats;
  VOG_RETURN_IF_ERROR(WriteSplines(set, &writer, 4, EntropyEncodingOptions(), &stats));
  // Compared before the padding below, which adds bits that are charged to no statistics.
  EXPECT_EQ(stats.layers[4].total_bits, writer.BitsWritten());
  VOG_RETURN_IF_ERROR(writer.ZeroPadToByte(4, nullptr));
  PaddedBytes bytes = std::move(writer).TakeBytes();
  std::vector<uint8_t> data(bytes.data(), bytes.data() + bytes.size());
  // Zero bytes after the stream give the reader room past its end. The check on consumed bits
  // below makes sure that the decoder did not take any of them as spline data.
  data.resize(data.size() + 16, 0);
  BitReader reader(data.data(), data.size());
  VOG_RETURN_IF_ERROR(DecodeSplineSet(Heap(), &reader, num_pixels, read));
  EXPECT_LE(reader.TotalBitsConsumed(), 8 * bytes.size());
  return reader.Close();
}

TEST(SplineWriterTest, DecoderReadsTheSameSplinesAndDrawsThemAlike) {
  SplineSet set;
  TestSpline small = Stroke();
  small.start_x = 30;
  small.start_y = 5;
  small.double_deltas = {{-4, 7}};
  ASSERT_TRUE(FillSplineSet({Stroke(), small}, -2, &set).ok());
  SplineSet read;
  ASSERT_TRUE(RoundTrip(set, 48 * 40, &read).ok());
  ExpectSameSplines(set, read);

  // The decoder's drawing of what it read equals the drawing of the
  // written set, and the stroke shows where it runs and nowhere far off.
  ASSERT_TRUE(set.InitDrawCache(48, 40, Cfl()).ok());
  ASSERT_TRUE(read.InitDrawCache(48, 40, Cfl()).ok());
  // One buffer holds a row of all three planes: X at 0, Y at 48, B at 96.
  std::vector<float> a(3 * 48), b(3 * 48);
  float largest = 0.0f;
  for (size_t y = 0; y < 40; ++y) {
    // DrawRow adds to what the row holds, so each row starts from zero.
    std::fill(a.begin(), a.end(), 0.0f);
    std::fill(b.begin(), b.end(), 0.0f);
    set.DrawRow(&a[0], &a[48], &a[96], y, 0, 48);
    read.DrawRow(&b[0], &b[48], &b[96], y, 0, 48);
    // Equal integers go through the same arithmetic, so the floats must match exactly and no
    // tolerance is needed.
    EXPECT_EQ(a, b) << y;
    for (size_t x = 0; x < 48; ++x) largest = std::max(largest, a[48 + x]);
  }
  // Two blank drawings would also be equal; this makes sure that something was drawn.
  EXPECT_GT(largest, 0.05f);
  // The first control point (6, 8) is on the stroke; the bottom-left
  // corner, some 30 pixels from both strokes, is not.
  std::fill(a.begin(), a.end(), 0.0f);
  set.DrawRow(&a[0], &a[48], &a[96], 8, 0, 48);
  EXPECT_GT(a[48 + 6], 0.01f);
  std::fill(a.begin(), a.end(), 0.0f);
  set.DrawRow(&a[0], &a[48], &a[96], 39, 0, 48);
  // Measured against the brightest sample, so the limit follows the strength of the stroke.
  EXPECT_LT(a[48 + 0], 1e-3f * largest);
}

TEST(SplineWriterTest, ExtremeButValidValuesRoundTrip) {
  SplineSet set;
  TestSpline s;
  // Below 2^24 a float holds every whole number, so this starting point comes back unchanged.
  s.start_x = (int64_t{1} << 23) - 1;
  s.start_y = 0;
  s.double_deltas = {{(int64_t{1} << 30) - 1, -(int64_t{1} << 30) + 1}};
  for (size_t i = 0; i < 32; ++i) {
    s.colour[0][i] = INT32_MAX - static_cast<int32_t>(i);
    // -INT32_MAX is the lowest coefficient the decoder takes. It packs to 2^32 - 3 and INT32_MAX
    // to 2^32 - 2, so the tokens reach almost the full 32 bits. Each k has its own value, which
    // would show up a wrong order.
    s.colour[2][i] = -INT32_MAX + static_cast<int32_t>(i);
    s.sigma[i] = static_cast<int32_t>(i) - 16;
  }
  TestSpline t;
  t.start_x = 0;  // back by 2^23 − 1
  // The two starts differ by -(2^23 - 1) in x and by 2^23 - 1 in y, so a large difference of
  // either sign is coded.
  t.start_y = (int64_t{1} << 23) - 1;
  ASSERT_TRUE(FillSplineSet({s, t}, INT32_MIN + 1, &set).ok());
  SplineSet read;
  // The pixel count is only a limit passed to the decoder; it is made huge so that it does not
  // refuse the long stroke. No image of that size is created and nothing is drawn.
  ASSERT_TRUE(RoundTrip(set, uint64_t{1} << 40, &read).ok());
  ExpectSameSplines(set, read);
}

// A picture of 0.5 everywhere, 48×40.
ThreePlaneImage Grey() {
  ThreePlaneImage image = CreateThreePlaneImage(Heap(), 48, 40).value();
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 40; ++y) std::fill_n(image.Row<float>(c, y), 48, 0.5f);
  }
  return image;
}

TEST(FrameSplinesTest, CallerSplinesAreCopiedAndSubtractedWhenTheTierAllows) {
  SplineSet custom;
  ASSERT_TRUE(FillSplineSet({Stroke()}, 0, &custom).ok());
  struct Case {
    const char* what;
    bool with_custom, streaming;
    int tier;
    bool subtracted;
  };
  // The streaming row uses tier 0, which would otherwise subtract, so it shows that streaming
  // overrides the tier. The last row reaches the search and must leave the picture grey.
  const Case cases[] = {
      {"tier 3: copied, drawn and subtracted", true, false, 3, true},
      {"tier 4: copied only", true, false, 4, false},
      {"streaming: copied only", true, true, 0, false},
      {"no caller splines: the search finds none", false, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new picture for each case, because the call may change it in place.
    ThreePlaneImage working = Grey();
    SplineSet frame;
    ASSERT_TRUE(SetUpFrameSplines(c.with_custom ? &custom : nullptr, c.streaming, c.tier, Cfl(),
                                  Heap(), &working, &frame)
                    .ok());
    if (c.with_custom) {
      ExpectSameSplines(custom, frame);
    } else {
      EXPECT_TRUE(frame.empty());
      EXPECT_EQ(frame.quant_adjustment(), 0);
    }
    // Drawing the frame's splines back onto the working image restores the
    // grey picture where they were subtracted.
    float worst = 0.0f;
    // The one comparison with grey below serves both kinds of case. If an expected subtraction did
    // not happen, drawing here would leave a bright stroke; if an unexpected one did, the dark
    // stroke would remain.
    if (c.subtracted) {
      for (size_t y = 0; y < 40; ++y) {
        // Draws from the cache that SetUpFrameSplines built, so this also checks that it was made
        // for the size of the working image.
        frame.DrawRow(working.Row<float>(0, y), working.Row<float>(1, y),
                      working.Row<float>(2, y), y, 0, 48);
      }
    }
    for (size_t ch = 0; ch < 3; ++ch) {
      for (size_t y = 0; y < 40; ++y) {
        for (size_t x = 0; x < 48; ++x) {
          worst = std::max(worst, fabsf(working.Row<float>(ch, y)[x] - 0.5f));
        }
      }
    }
    // Subtracting and adding back round differently by a few ulps.
    EXPECT_LT(worst, 2e-5f);
  }
  // The search itself finds nothing, even on a picture with a stroke drawn in.
  ThreePlaneImage stroked = Grey();
  ASSERT_TRUE(custom.InitDrawCache(48, 40, Cfl()).ok());
  for (size_t y = 0; y < 40; ++y) {
    custom.DrawRow(stroked.Row<float>(0, y), stroked.Row<float>(1, y), stroked.Row<float>(2, y),
                   y, 0, 48);
  }
  SplineSet found;
  // Starts with a spline and an adjustment of 5, so the checks below prove that the search empties
  // the set and resets the adjustment.
  ASSERT_TRUE(FillSplineSet({Stroke()}, 5, &found).ok());
  FindSplines(stroked, Cfl(), &found);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(found.quant_adjustment(), 0);
}

}  // namespace
}  // namespace vog
