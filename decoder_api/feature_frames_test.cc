// SPDX-License-Identifier: BSD-3-Clause
// Frames that carry patches, splines or noise, decoded end to end through
// VogDecoderProcessInput and compared with drawings made here from the
// features' own data; thread counts and hostile feature sections.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>
#include <vog/decode.h>
#include <vog/thread_parallel_runner.h>

#include "core/bit_reader.h"
#include "decode/chroma_from_luma.h"
#include "frame_decode/feature_readers.h"
#include "render/blend_rows.h"
#include "render/spline_set.h"
#include "testing/feature_test_streams.h"
#include "testing/pixel_decode.h"
#include "testing/test_codestream.h"

namespace vog {
namespace {

using testing::BitBuilder;
using testing::Bytes;
using testing::DecodePixels;
using testing::DictPatch;
using testing::PixelDecodeOptions;
using testing::PixelDecodeResult;
using testing::TestFrame;
using testing::TestImageShape;
using testing::TestSpline;

// Planes of float samples, channel-major, as the test frames give them.
using Planes = std::vector<std::vector<float>>;

// 3 × 3 groups of 128, so that features cross group borders.
constexpr uint32_t kXsize = 300;
constexpr uint32_t kYsize = 270;

TestImageShape Shape(uint32_t num_alpha = 0) {
  TestImageShape shape;
  shape.xsize = kXsize;
  shape.ysize = kYsize;
  shape.bits = 10;
  shape.num_alpha = num_alpha;
  return shape;
}

// The decoded float samples of the only shown frame, per channel.
Planes DecodedPlanes(const PixelDecodeResult& result, size_t num_channels) {
  Planes planes(num_channels, std::vector<float>(kXsize * kYsize));
  if (result.frames.size() != 1) return Planes();
  const Bytes& pixels = result.frames[0].pixels;
  if (pixels.size() != planes[0].size() * num_channels * 4) return Planes();
  for (size_t i = 0; i < planes[0].size(); ++i) {
    for (size_t c = 0; c < num_channels; ++c) {
      memcpy(&planes[c][i], pixels.data() + (i * num_channels + c) * 4, 4);
    }
  }
  return planes;
}

PixelDecodeOptions FloatOutput(size_t num_channels) {
  PixelDecodeOptions options;
  options.format = {static_cast<uint32_t>(num_channels), VOG_DATA_TYPE_FLOAT32,
                    VOG_ENDIAN_NATIVE, 0};
  return options;
}

// Largest difference over every sample, relative to the sample's size
// above 1 (the random test samples reach far outside [0, 1]); infinity when
// the shapes differ.
float MaxDifference(const Planes& a, const Planes& b, size_t num_channels) {
  if (a.size() < num_channels || b.size() < num_channels) return INFINITY;
  float worst = 0.0f;
  for (size_t c = 0; c < num_channels; ++c) {
    if (a[c].size() != b[c].size()) return INFINITY;
    for (size_t i = 0; i < a[c].size(); ++i) {
      const float scale = std::max(1.0f, fabsf(b[c][i]));
      worst = std::max(worst, fabsf(a[c][i] - b[c][i]) / scale);
    }
  }
  return worst;
}

// A modular frame of `shape`'s metadata with `flags` and the feature bits.
struct FeatureFrame {
  FeatureFrame(CodestreamMetadata* metadata, uint64_t flags, const BitBuilder& features,
               uint32_t seed, bool is_last = true) {
    FrameHeader header = testing::TestFrameHeader(metadata, is_last);
    header.flags |= flags;
    testing::TestFrameOptions options;
    options.seed = seed;
    options.features = features;
    ok = testing::MakeModularTestFrame(header, options, &frame);
  }
  bool ok = false;
  TestFrame frame;
};

BitBuilder SplineBits(const std::vector<TestSpline>& splines) {
  BitBuilder bits;
  testing::SplineStream(splines, 0).WriteTo(&bits);
  return bits;
}

// A curved spline from group 0 across the borders of four groups.
TestSpline CrossingSpline() {
  TestSpline s;
  s.start_x = 90;
  s.start_y = 100;
  s.double_deltas = {{60, 20}, {-10, 10}, {-30, 5}};
  s.colour[0][0] = 60;
  s.colour[0][3] = -20;
  s.colour[1][0] = 40;
  s.colour[1][1] = 15;
  s.colour[2][0] = -30;
  s.sigma[0] = 60;
  s.sigma[2] = 10;
  return s;
}

// Reads the splines' stream and draws them onto the first three planes,
// row by row over the whole width; false when they draw nothing.
bool DrawSplines(const std::vector<TestSpline>& splines, Planes* planes) {
  SplineSet set;
  const std::vector<uint8_t> stream = testing::WriteSplines(splines, 0);
  BitReader reader(stream.data(), stream.size());
  const Status read = DecodeSplineSet(testing::Heap(), &reader, uint64_t{kXsize} * kYsize, &set);
  if (!reader.Close().ok() || !read.ok()) return false;
  if (!set.InitDrawCache(kXsize, kYsize, ChromaFromLumaMap()).ok()) return false;
  for (size_t y = 0; y < kYsize; ++y) {
    set.DrawRow(&(*planes)[0][y * kXsize], &(*planes)[1][y * kXsize], &(*planes)[2][y * kXsize],
                y, 0, kXsize);
  }
  return !set.segments().empty();
}

TEST(FeatureFramesTest, SplinesAreDrawnAcrossGroupBordersAsTheirSegmentsSay) {
  CodestreamMetadata metadata = testing::TestMetadata(Shape());
  TestSpline edge;  // a second spline running off the bottom right corner
  edge.start_x = 280;
  edge.start_y = 250;
  edge.double_deltas = {{40, 30}};
  edge.colour[1][0] = 50;
  edge.sigma[0] = 40;
  const std::vector<TestSpline> splines = {CrossingSpline(), edge};
  const FeatureFrame f(&metadata, kFrameFlagSplines, SplineBits(splines), 3);
  ASSERT_TRUE(f.ok);
  const Bytes codestream = testing::TestCodestream(&metadata, {&f.frame});

  // The drawing the frame must show: the same stream read and drawn here
  // onto the frame's own samples, row by row over the whole width.
  Planes expected(f.frame.expected.begin(), f.frame.expected.begin() + 3);
  ASSERT_TRUE(DrawSplines(splines, &expected));
  // The splines show: the drawing differs visibly from the plain frame.
  EXPECT_GT(MaxDifference(expected, f.frame.expected, 3), 0.05f);

  const PixelDecodeResult inline_result = DecodePixels(codestream, FloatOutput(3));
  ASSERT_EQ(inline_result.events.back(), VOG_DECODER_OK);
  EXPECT_LE(MaxDifference(DecodedPlanes(inline_result, 3), expected, 3), 1e-6f);

  PixelDecodeOptions threaded = FloatOutput(3);
  void* runner = VogThreadParallelRunnerCreate(nullptr, 4);
  threaded.runner = VogThreadParallelRunner;
  threaded.runner_opaque = runner;
  EXPECT_TRUE(DecodePixels(codestream, threaded) == inline_result);
  VogThreadParallelRunnerDestroy(runner);
}

// The colour result of one blend mode, as the blending table states it,
// with alpha straight (not premultiplied) and no clamping.
float Blend(PatchBlendMode mode, float bg, float fg, float bg_alpha, float fg_alpha) {
  switch (mode) {
    case PATCH_BLEND_NONE:
      return bg;
    case PATCH_BLEND_REPLACE:
      return fg;
    case PATCH_BLEND_ADD:
      return bg + fg;
    case PATCH_BLEND_MUL:
      return bg * fg;
    case PATCH_BLEND_BLEND_ABOVE: {
      const float alpha = 1.0f - (1.0f - fg_alpha) * (1.0f - bg_alpha);
      return alpha > 0.0f ? (fg * fg_alpha + (1.0f - fg_alpha) * (bg_alpha * bg)) / alpha : 0.0f;
    }
    case PATCH_BLEND_BLEND_BELOW: {
      const float alpha = 1.0f - (1.0f - bg_alpha) * (1.0f - fg_alpha);
      return alpha > 0.0f ? (bg * bg_alpha + (1.0f - bg_alpha) * (fg_alpha * fg)) / alpha : 0.0f;
    }
    case PATCH_BLEND_ALPHA_WEIGHTED_ADD_ABOVE:
      return bg + fg * fg_alpha;
    case PATCH_BLEND_ALPHA_WEIGHTED_ADD_BELOW:
      return fg + bg * bg_alpha;
  }
  return NAN;
}

// The alpha channel's own result: alpha modes combine the two alphas, the
// others treat it as any channel.
float BlendAlpha(PatchBlendMode mode, float bg_alpha, float fg_alpha) {
  switch (mode) {
    case PATCH_BLEND_BLEND_ABOVE:
    case PATCH_BLEND_BLEND_BELOW:
      return 1.0f - (1.0f - fg_alpha) * (1.0f - bg_alpha);
    case PATCH_BLEND_ALPHA_WEIGHTED_ADD_ABOVE:
      return bg_alpha;
    case PATCH_BLEND_ALPHA_WEIGHTED_ADD_BELOW:
      return fg_alpha;
    default:
      return Blend(mode, bg_alpha, fg_alpha, 0.0f, 0.0f);
  }
}

// Patch occurrences are drawn in dictionary order, each channel blended
// from the reference frame's samples: the frame's colour channels and its
// one alpha channel.
Planes DrawPatches(const Planes& frame, const Planes& reference, const DictPatch& patch) {
  Planes out = frame;
  for (size_t j = 0; j < patch.positions.size(); ++j) {
    const PatchBlending& colour = patch.blendings[j][0];
    const PatchBlending& alpha = patch.blendings[j][1];
    for (uint32_t dy = 0; dy < patch.ysize; ++dy) {
      for (uint32_t dx = 0; dx < patch.xsize; ++dx) {
        const size_t at = (patch.positions[j].second + dy) * kXsize + patch.positions[j].first + dx;
        const size_t from = (patch.y0 + dy) * kXsize + patch.x0 + dx;
        const float bg_alpha = out[3][at];
        const float fg_alpha = reference[3][from];
        for (size_t c = 0; c < 3; ++c) {
          out[c][at] = Blend(colour.mode, out[c][at], reference[c][from], bg_alpha, fg_alpha);
        }
        out[3][at] = BlendAlpha(alpha.mode, bg_alpha, fg_alpha);
      }
    }
  }
  return out;
}

TEST(FeatureFramesTest, PatchesFromASavedFrameInEveryBlendMode) {
  CodestreamMetadata metadata = testing::TestMetadata(Shape(1));
  // Frame 1 is kept in slot 2 before its colour transform and not shown.
  FrameHeader saved_header = testing::TestFrameHeader(&metadata, false);
  saved_header.save_as_reference = 2;
  saved_header.save_before_colour_transform = true;
  testing::TestFrameOptions saved_options;
  saved_options.seed = 11;
  TestFrame saved;
  ASSERT_TRUE(testing::MakeModularTestFrame(saved_header, saved_options, &saved));

  const PatchBlending none = {PATCH_BLEND_NONE, 0, false};
  const PatchBlending replace = {PATCH_BLEND_REPLACE, 0, false};
  struct Case {
    PatchBlendMode colour;
    PatchBlending alpha;
  };
  // Every colour mode, its alpha channel replaced or left or blended alike.
  const Case cases[] = {
      {PATCH_BLEND_NONE, replace},
      {PATCH_BLEND_REPLACE, none},
      {PATCH_BLEND_ADD, replace},
      {PATCH_BLEND_MUL, none},
      {PATCH_BLEND_BLEND_ABOVE, {PATCH_BLEND_BLEND_ABOVE, 0, false}},
      {PATCH_BLEND_BLEND_BELOW, {PATCH_BLEND_BLEND_BELOW, 0, false}},
      {PATCH_BLEND_ALPHA_WEIGHTED_ADD_ABOVE, {PATCH_BLEND_ALPHA_WEIGHTED_ADD_ABOVE, 0, false}},
      {PATCH_BLEND_ALPHA_WEIGHTED_ADD_BELOW, replace},
  };
  DictPatch patch;
  patch.slot = 2;
  patch.x0 = 17;
  patch.y0 = 9;
  patch.xsize = 40;
  patch.ysize = 30;
  // Across group borders, overlapping each other (later ones on top), at
  // the frame's top left and flush with its bottom right corner.
  const std::pair<int64_t, int64_t> positions[] = {{0, 0},     {110, 110}, {120, 100},
                                                   {240, 120}, {100, 230}, {20, 20},
                                                   {260, 240}, {126, 126}};
  for (size_t j = 0; j < sizeof(cases) / sizeof(cases[0]); ++j) {
    patch.positions.push_back(positions[j]);
    PatchBlending colour = {cases[j].colour, 0, false};
    patch.blendings.push_back({colour, cases[j].alpha});
  }
  BitBuilder bits;
  testing::DictionaryStream({patch}, 1).WriteTo(&bits);
  const FeatureFrame shown(&metadata, kFrameFlagPatches, bits, 12);
  ASSERT_TRUE(shown.ok);
  const Bytes codestream = testing::TestCodestream(&metadata, {&saved, &shown.frame});

  const Planes expected = DrawPatches(shown.frame.expected, saved.expected, patch);
  EXPECT_GT(MaxDifference(expected, shown.frame.expected, 4), 0.1f);
  const PixelDecodeResult inline_result = DecodePixels(codestream, FloatOutput(4));
  ASSERT_EQ(inline_result.events.back(), VOG_DECODER_OK);
  // The library's blends fuse products into sums, the drawing here does not:
  // a few units in the last place.
  EXPECT_LE(MaxDifference(DecodedPlanes(inline_result, 4), expected, 4), 1e-6f);

  PixelDecodeOptions threaded = FloatOutput(4);
  void* runner = VogThreadParallelRunnerCreate(nullptr, 3);
  threaded.runner = VogThreadParallelRunner;
  threaded.runner_opaque = runner;
  EXPECT_TRUE(DecodePixels(codestream, threaded) == inline_result);
  threaded.chunk = 500;  // sections in pieces, the reference frame first
  EXPECT_TRUE(DecodePixels(codestream, threaded) == inline_result);
  VogThreadParallelRunnerDestroy(runner);
}

BitBuilder NoiseBits(const std::vector<uint32_t>& curve) {
  BitBuilder bits;
  for (uint32_t v : curve) bits.Bits(10, v);
  return bits;
}

TEST(FeatureFramesTest, NoiseIsTheSameOnEveryThreadCountAndFollowsItsCurve) {
  CodestreamMetadata metadata = testing::TestMetadata(Shape());
  const FeatureFrame silent(&metadata, kFrameFlagNoise, NoiseBits(std::vector<uint32_t>(8, 0)), 5);
  const FeatureFrame noisy(&metadata, kFrameFlagNoise,
                           NoiseBits({200, 300, 400, 500, 600, 700, 800, 900}), 5);
  ASSERT_TRUE(silent.ok && noisy.ok);
  // A zero curve adds nothing: the samples come back exactly.
  const PixelDecodeResult quiet = DecodePixels(testing::TestCodestream(&metadata, {&silent.frame}),
                                               FloatOutput(3));
  ASSERT_EQ(quiet.events.back(), VOG_DECODER_OK);
  EXPECT_EQ(MaxDifference(DecodedPlanes(quiet, 3), silent.frame.expected, 3), 0.0f);

  const Bytes codestream = testing::TestCodestream(&metadata, {&noisy.frame});
  const PixelDecodeResult inline_result = DecodePixels(codestream, FloatOutput(3));
  ASSERT_EQ(inline_result.events.back(), VOG_DECODER_OK);
  const Planes decoded = DecodedPlanes(inline_result, 3);
  // Grain of a few hundredths at most around the frame's samples, spread
  // over the whole frame (every group gets its own).
  const float difference = MaxDifference(decoded, noisy.frame.expected, 3);
  EXPECT_GT(difference, 0.001f);
  EXPECT_LT(difference, 1.0f);
  for (size_t gy = 0; gy < 3; ++gy) {
    for (size_t gx = 0; gx < 3; ++gx) {
      bool changed = false;
      for (size_t y = gy * 128; y < std::min<size_t>(kYsize, gy * 128 + 128); ++y) {
        for (size_t x = gx * 128; x < std::min<size_t>(kXsize, gx * 128 + 128); ++x) {
          changed |= decoded[1][y * kXsize + x] != noisy.frame.expected[1][y * kXsize + x];
        }
      }
      EXPECT_TRUE(changed) << "group " << gx << ", " << gy;
    }
  }
  for (size_t threads : {2, 5}) {
    PixelDecodeOptions threaded = FloatOutput(3);
    void* runner = VogThreadParallelRunnerCreate(nullptr, threads);
    threaded.runner = VogThreadParallelRunner;
    threaded.runner_opaque = runner;
    EXPECT_TRUE(DecodePixels(codestream, threaded) == inline_result) << threads << " threads";
    threaded.chunk = 333;
    EXPECT_TRUE(DecodePixels(codestream, threaded) == inline_result) << threads << " threads";
    VogThreadParallelRunnerDestroy(runner);
  }
}

TEST(FeatureFramesTest, AllThreeFeaturesInOneFrame) {
  CodestreamMetadata metadata = testing::TestMetadata(Shape(1));
  TestFrame saved;
  FrameHeader saved_header = testing::TestFrameHeader(&metadata, false);
  saved_header.save_before_colour_transform = true;
  ASSERT_TRUE(testing::MakeModularTestFrame(saved_header, testing::TestFrameOptions(), &saved));
  DictPatch patch;
  patch.xsize = 20;
  patch.ysize = 20;
  patch.positions = {{200, 50}};
  patch.blendings = {{{PATCH_BLEND_REPLACE, 0, false}, {PATCH_BLEND_REPLACE, 0, false}}};
  BitBuilder bits;
  testing::DictionaryStream({patch}, 1).WriteTo(&bits);
  testing::SplineStream({CrossingSpline()}, 0).WriteTo(&bits);
  for (int i = 0; i < 8; ++i) bits.Bits(10, 0);
  const FeatureFrame shown(&metadata, kFrameFlagPatches | kFrameFlagSplines | kFrameFlagNoise,
                           bits, 4);
  ASSERT_TRUE(shown.ok);
  const Bytes codestream = testing::TestCodestream(&metadata, {&saved, &shown.frame});

  // Patches first, then the splines over them; the silent noise adds nothing.
  Planes expected = DrawPatches(shown.frame.expected, saved.expected, patch);
  ASSERT_TRUE(DrawSplines({CrossingSpline()}, &expected));
  const PixelDecodeResult result = DecodePixels(codestream, FloatOutput(4));
  ASSERT_EQ(result.events.back(), VOG_DECODER_OK);
  EXPECT_LE(MaxDifference(DecodedPlanes(result, 4), expected, 4), 1e-6f);
}

TEST(FeatureFramesTest, HostileFeatureSectionsFailCleanly) {
  CodestreamMetadata metadata = testing::TestMetadata(Shape(1));
  TestFrame saved;
  FrameHeader saved_header = testing::TestFrameHeader(&metadata, false);
  saved_header.save_as_reference = 1;
  saved_header.save_before_colour_transform = true;
  ASSERT_TRUE(testing::MakeModularTestFrame(saved_header, testing::TestFrameOptions(), &saved));
  FrameHeader after_header = saved_header;
  after_header.save_as_reference = 3;
  after_header.save_before_colour_transform = false;
  TestFrame saved_after;
  ASSERT_TRUE(
      testing::MakeModularTestFrame(after_header, testing::TestFrameOptions(), &saved_after));

  auto dictionary = [](uint32_t slot, uint32_t x, uint32_t y, uint32_t count) {
    DictPatch patch;
    patch.slot = slot;
    patch.xsize = 10;
    patch.ysize = 10;
    patch.positions.assign(count, {x, y});
    patch.blendings = {{{PATCH_BLEND_ADD, 0, false}, {PATCH_BLEND_NONE, 0, false}}};
    BitBuilder bits;
    testing::DictionaryStream({patch}, 1).WriteTo(&bits);
    return bits;
  };
  BitBuilder huge_count;
  {
    testing::FeatureStreamWriter w(kNumPatchContexts);
    w.Value(kPatchContextNumRefPatches, 0xFFFFFFF0u);
    w.WriteTo(&huge_count);
  }
  BitBuilder huge_occurrences;
  {
    testing::FeatureStreamWriter w(kNumPatchContexts);
    w.Value(kPatchContextNumRefPatches, 1);
    for (uint32_t v : {1u, 0u, 0u, 0u, 0u}) w.Value(0, v);
    w.Value(kPatchContextCount, 0x7FFFFFFFu);
    w.WriteTo(&huge_occurrences);
  }
  TestSpline many_points = CrossingSpline();
  BitBuilder too_many_splines;
  testing::SplineStream({many_points}, 0, 0x7FFFFFFFu).WriteTo(&too_many_splines);
  TestSpline far_away = CrossingSpline();
  far_away.double_deltas = {{1 << 29, 0}, {1 << 29, 0}};
  BitBuilder garbage;
  for (int i = 0; i < 40; ++i) garbage.Bits(8, 0xA7);

  struct Case {
    const char* name;
    uint64_t flags;
    BitBuilder bits;
    bool with_reference;
  };
  const Case cases[] = {
      {"patch from an empty slot", kFrameFlagPatches, dictionary(2, 0, 0, 1), true},
      {"patch from a frame saved after its colour transform", kFrameFlagPatches,
       dictionary(3, 0, 0, 1), true},
      {"no frame saved at all", kFrameFlagPatches, dictionary(1, 0, 0, 1), false},
      {"patch past the frame's right edge", kFrameFlagPatches, dictionary(1, 295, 0, 1), true},
      {"patch past the frame's bottom edge", kFrameFlagPatches, dictionary(1, 0, 265, 1), true},
      {"a huge number of reference patches", kFrameFlagPatches, huge_count, true},
      {"a huge number of occurrences", kFrameFlagPatches, huge_occurrences, true},
      {"a huge number of splines", kFrameFlagSplines, too_many_splines, true},
      {"spline control points far outside", kFrameFlagSplines, SplineBits({far_away}), true},
      {"garbage patches", kFrameFlagPatches, garbage, true},
      {"garbage splines", kFrameFlagSplines, garbage, true},
  };
  PixelDecodeOptions options = FloatOutput(4);
  options.memory_manager = testing::CappedHeap();
  for (const Case& c : cases) {
    const FeatureFrame shown(&metadata, c.flags, c.bits, 2);
    ASSERT_TRUE(shown.ok) << c.name;
    std::vector<const TestFrame*> frames = {&shown.frame};
    if (c.with_reference) frames = {&saved, &saved_after, &shown.frame};
    const Bytes codestream = testing::TestCodestream(&metadata, frames);
    const PixelDecodeResult result = DecodePixels(codestream, options);
    EXPECT_EQ(result.events.back(), VOG_DECODER_FAILED) << c.name;
    EXPECT_TRUE(result.frames.empty()) << c.name;
  }
}

}  // namespace
}  // namespace vog
