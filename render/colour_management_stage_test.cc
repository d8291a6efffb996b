// SPDX-License-Identifier: BSD-3-Clause
// Colour-management stage over the default module: when a stage is made,
// conversions compared with Little CMS transforms of the same profiles (sRGB
// to Display P3, BT.2100 PQ to sRGB after tone mapping, grey to grey), the
// row width contract, untouched extra channels, and 1 against N threads.
#include <lcms2.h>
#include <math.h>

#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <vog/cms.h>

#include "core/colour_encoding.h"
#include "core/allocator.h"
#include "render/stage_factories.h"
#include "render/tone_mapping_stage.h"
#include "testing/colour_stage_info.h"
#include "testing/stage_pipeline.h"

namespace vog {
namespace {

using testing::EncodingOf;
using testing::LinearTwin;
using testing::OutputColourInfoFor;

// A record whose stage converts from `source` (the rows it receives) to
// `destination` through the default module.
OutputColourInfo CmsInfo(const ColourEncoding& source, const ColourEncoding& destination) {
  OutputColourInfo info = OutputColourInfoFor(source, destination, 255.0f);
  info.linear_output_encoding = source;
  info.cms_installed = true;
  info.cms = *VogGetDefaultCms();
  return info;
}

// Converts interleaved pixels with Little CMS directly between the two
// encodings' profiles, with the module's intent and flags.
std::vector<float> LittleCms(const ColourEncoding& from, const ColourEncoding& to,
                             const std::vector<float>& pixels) {
  cmsHPROFILE in = cmsOpenProfileFromMem(from.icc.data(), from.icc.size());
  cmsHPROFILE out = cmsOpenProfileFromMem(to.icc.data(), to.icc.size());
  EXPECT_TRUE(in != nullptr && out != nullptr);
  const size_t in_channels = from.Channels(), out_channels = to.Channels();
  cmsHTRANSFORM transform = cmsCreateTransform(
      in, in_channels == 1 ? TYPE_GRAY_FLT : TYPE_RGB_FLT, out,
      out_channels == 1 ? TYPE_GRAY_FLT : TYPE_RGB_FLT,
      static_cast<cmsUInt32Number>(to.rendering_intent),
      cmsFLAGS_NOCACHE | cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_BLACKPOINTCOMPENSATION);
  EXPECT_NE(nullptr, transform);
  const size_t n = pixels.size() / in_channels;
  std::vector<float> result(n * out_channels);
  if (transform != nullptr) cmsDoTransform(transform, pixels.data(), result.data(), n);
  if (transform != nullptr) cmsDeleteTransform(transform);
  if (in != nullptr) cmsCloseProfile(in);
  if (out != nullptr) cmsCloseProfile(out);
  return result;
}

StageOrStatus MakeStage(const OutputColourInfo& info, const VogMemoryManager* memory) {
  return CreateColourManagementStage(info, memory);
}

TEST(ColourManagementStageTest, StageOnlyWhereAConversionIsNeeded) {
  VogMemoryManager memory;
  ASSERT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  const ColourEncoding srgb = EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb);
  const ColourEncoding p3 = EncodingOf(Primaries::kP3, TransferFunctionType::kSrgb);
  const ColourEncoding grey = EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb, true);
  const ColourEncoding grey_linear =
      EncodingOf(Primaries::kSrgb, TransferFunctionType::kLinear, true);
  struct Case {
    const char* name;
    OutputColourInfo info;
    bool stage;
  };
  OutputColourInfo uninstalled = CmsInfo(srgb, p3);
  uninstalled.cms_installed = false;
  Case cases[] = {
      {"no module", uninstalled, false},
      {"sRGB to P3", CmsInfo(srgb, p3), true},
      {"linear output", CmsInfo(LinearTwin(p3), LinearTwin(p3)), false},
      {"grey to colour", CmsInfo(grey_linear, srgb), false},
      {"colour to grey", CmsInfo(LinearTwin(srgb), grey), false},
      {"grey to grey", CmsInfo(grey_linear, grey), true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    StageOrStatus made = MakeStage(test.info, &memory);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(test.stage, made.value() != nullptr);
    if (made.value() != nullptr) {
      EXPECT_STREQ("Cms", made.value()->GetName());
      EXPECT_EQ(CHANNEL_IN_PLACE, made.value()->ChannelMode(2));
      EXPECT_EQ(CHANNEL_IGNORED, made.value()->ChannelMode(3));
    }
  }
}

// A third-party sRGB profile (Little CMS's own) is recognised as sRGB, so no
// conversion stage is made between it and the synthesised sRGB.
TEST(ColourManagementStageTest, ThirdPartySrgbNeedsNoConversion) {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  ASSERT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
  std::vector<uint8_t> icc(size);
  ASSERT_TRUE(cmsSaveProfileToMem(profile, icc.data(), &size));
  cmsCloseProfile(profile);
  ColourEncoding parsed;
  ASSERT_TRUE(parsed.SetFieldsFromIcc(icc, VogGetDefaultCms()).ok());
  const ColourEncoding srgb = EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb);
  EXPECT_TRUE(SameColourEncoding(parsed, srgb));
  StageOrStatus made = MakeStage(CmsInfo(parsed, srgb), nullptr);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(nullptr, made.value());
}

struct Frame {
  size_t width, height;
  testing::StagePlanes planes;
};

Frame RandomFrame(size_t width, size_t height, size_t channels, uint32_t seed) {
  Frame frame{width, height, testing::StagePlanes(channels)};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  for (auto& plane : frame.planes) {
    plane.resize(width * height);
    for (float& v : plane) v = dist(rng);
  }
  return frame;
}

std::vector<float> Interleaved(const testing::StagePlanes& planes, size_t channels) {
  std::vector<float> pixels;
  for (size_t i = 0; i < planes[0].size(); ++i) {
    for (size_t c = 0; c < channels; ++c) pixels.push_back(planes[c][i]);
  }
  return pixels;
}

// The stage's result against Little CMS's, pixel for pixel; the module
// applies the sRGB curve exactly where Little CMS uses the profile's
// parametric form, so they agree to about 1e-4.
void ExpectMatchesLittleCms(const ColourEncoding& from, const ColourEncoding& to,
                            const testing::StagePlanes& input, const testing::StagePlanes& out) {
  const std::vector<float> expected = LittleCms(from, to, Interleaved(input, from.Channels()));
  const size_t n = input[0].size();
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < 3; ++c) {
      const float e = to.Channels() == 1 ? expected[i] : expected[3 * i + c];
      ASSERT_NEAR(e, out[c][i], 2e-4) << "pixel " << i << " channel " << c;
    }
  }
}

TEST(ColourManagementStageTest, SrgbToDisplayP3) {
  VogMemoryManager memory;
  ASSERT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  const ColourEncoding srgb = EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb);
  ColourEncoding p3 = EncodingOf(Primaries::kP3, TransferFunctionType::kSrgb);
  const Frame frame = RandomFrame(150, 70, 4, 1);
  std::vector<std::unique_ptr<RenderStage>> stages;
  StageOrStatus made = MakeStage(CmsInfo(srgb, p3), &memory);
  ASSERT_TRUE(made.ok() && made.value() != nullptr);
  stages.push_back(std::move(made).value());
  const testing::StageRender out = testing::RenderStages(
      &memory, std::move(stages), 4, testing::StageTestGrid(150, 70, 0), frame.planes, 2, false);
  ASSERT_TRUE(out.status.ok());
  ExpectMatchesLittleCms(srgb, p3, frame.planes, out.samples);
  // Extra channels pass through unchanged.
  EXPECT_EQ(frame.planes[3], out.samples[3]);
  // Saturated sRGB red lies inside P3: its P3 red is below 1, green and blue
  // above 0.
  EXPECT_LT(LittleCms(srgb, p3, {1, 0, 0})[0], 0.95f);
}

// A BT.2100 PQ image shown on a 255-nit display: decoded to linear, tone
// mapped with the BT.2100 luminances, converted from linear BT.2100 to sRGB.
TEST(ColourManagementStageTest, PqToSrgbWithToneMapping) {
  VogMemoryManager memory;
  ASSERT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  const ColourEncoding pq = EncodingOf(Primaries::k2100, TransferFunctionType::kPq);
  const ColourEncoding srgb = EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb);
  // The curve is taken off with the image's own encoding, the tone mapper
  // uses its primaries' luminances, and the conversion starts from linear
  // BT.2100.
  OutputColourInfo decode = OutputColourInfoFor(pq, pq, 4000.0f, false);
  OutputColourInfo map = OutputColourInfoFor(pq, srgb, 4000.0f, false);
  for (size_t c = 0; c < 3; ++c) map.luminances[c] = decode.luminances[c];
  map.desired_intensity_target = 255.0f;
  const OutputColourInfo convert = CmsInfo(LinearTwin(pq), srgb);

  const Frame frame = RandomFrame(90, 40, 3, 2);
  std::vector<std::unique_ptr<RenderStage>> stages;
  auto add = [&stages](StageOrStatus made) {
    ASSERT_TRUE(made.ok() && made.value() != nullptr);
    stages.push_back(std::move(made).value());
  };
  add(CreateToLinearStage(decode));
  add(CreateToneMappingStage(map));
  add(MakeStage(convert, &memory));
  ASSERT_EQ(3u, stages.size());
  const testing::StageRender out = testing::RenderStages(
      &memory, std::move(stages), 3, testing::StageTestGrid(90, 40), frame.planes, 1, true);
  ASSERT_TRUE(out.status.ok());

  // The same steps outside the pipeline: the kernels, then Little CMS.
  testing::StagePlanes linear = frame.planes;
  StageOrStatus to_linear = CreateToLinearStage(decode);
  ASSERT_TRUE(to_linear.ok());
  ToneMappingParams params;
  ASSERT_TRUE(ToneMappingParamsFor(map, &params));
  for (size_t i = 0; i < linear[0].size(); ++i) {
    float* rows[3] = {&linear[0][i], &linear[1][i], &linear[2][i]};
    float padded[3][kRowXOffset + 4];
    float* pointers[3];
    for (size_t c = 0; c < 3; ++c) {
      padded[c][kRowXOffset] = *rows[c];
      pointers[c] = padded[c];
    }
    ASSERT_TRUE(
        to_linear.value()->ProcessRow(StageRows(pointers, 1), StageRows(), 0, 1, 0, 0, 0).ok());
    ToneMapRowsScalar(params, &padded[0][kRowXOffset], &padded[1][kRowXOffset],
                      &padded[2][kRowXOffset], 1);
    for (size_t c = 0; c < 3; ++c) *rows[c] = padded[c][kRowXOffset];
  }
  // The tone-mapped values stay within the display's range.
  for (size_t c = 0; c < 3; ++c) {
    for (float v : linear[c]) ASSERT_LE(v, 1.0f + 1e-5f);
  }
  ExpectMatchesLittleCms(LinearTwin(pq), srgb, linear, out.samples);
}

// Grey to grey converts channel 0 and writes it into all three colour
// channels; a row as wide as the width converts, one sample wider fails.
TEST(ColourManagementStageTest, GreyRowsAndTheWidthContract) {
  const ColourEncoding grey_linear =
      EncodingOf(Primaries::kSrgb, TransferFunctionType::kLinear, true);
  const ColourEncoding grey = EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb, true);
  StageOrStatus made = MakeStage(CmsInfo(grey_linear, grey), nullptr);
  ASSERT_TRUE(made.ok() && made.value() != nullptr);
  RenderStage& stage = *made.value();
  const size_t width = 12;
  EXPECT_FALSE(stage.SetInputSizes({{width, 4}, {width, 4}}).ok());
  EXPECT_FALSE(stage.SetInputSizes({{width, 4}, {width, 4}, {width, 3}}).ok());
  ASSERT_TRUE(stage.SetInputSizes({{width, 4}, {width, 4}, {width, 4}, {width, 4}}).ok());
  std::vector<float> planes[4];
  float* rows[4];
  std::vector<float> values(width);
  for (size_t x = 0; x < width; ++x) values[x] = x / 11.0f;
  for (size_t c = 0; c < 4; ++c) {
    planes[c].assign(kRowXOffset + width + 4, c == 0 ? 0.0f : 0.5f);
    for (size_t x = 0; x < width && c == 0; ++x) planes[0][kRowXOffset + x] = values[x];
    rows[c] = planes[c].data();
  }
  // Rows before the transform exists fail cleanly.
  EXPECT_FALSE(stage.ProcessRow(StageRows(rows, 1), StageRows(), 0, width, 0, 0, 0).ok());
  ASSERT_TRUE(stage.PrepareForThreads(2).ok());
  EXPECT_FALSE(stage.ProcessRow(StageRows(rows, 1), StageRows(), 0, width + 1, 0, 0, 1).ok());
  ASSERT_TRUE(stage.ProcessRow(StageRows(rows, 1), StageRows(), 0, width, 0, 0, 1).ok());
  const std::vector<float> expected = LittleCms(grey_linear, grey, values);
  for (size_t x = 0; x < width; ++x) {
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(expected[x], planes[c][kRowXOffset + x], 2e-4) << x;
    EXPECT_EQ(0.5f, planes[3][kRowXOffset + x]);
  }
  // Preparing again for another thread count replaces the transform.
  ASSERT_TRUE(stage.PrepareForThreads(1).ok());
  EXPECT_TRUE(stage.ProcessRow(StageRows(rows, 1), StageRows(), 0, width, 0, 0, 0).ok());
}

// The full-frame pipeline prepares the threads before it gives the sizes:
// the transform is then made again for the real width, so a row of that
// width converts (and never runs over the module's buffers).
TEST(ColourManagementStageTest, SizesAfterThePreparation) {
  const ColourEncoding grey_linear =
      EncodingOf(Primaries::kSrgb, TransferFunctionType::kLinear, true);
  const ColourEncoding grey = EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb, true);
  StageOrStatus made = MakeStage(CmsInfo(grey_linear, grey), nullptr);
  ASSERT_TRUE(made.ok() && made.value() != nullptr);
  RenderStage& stage = *made.value();
  ASSERT_TRUE(stage.PrepareForThreads(3).ok());
  const size_t width = 300;
  std::vector<float> planes[3];
  float* rows[3];
  for (size_t c = 0; c < 3; ++c) {
    planes[c].assign(kRowXOffset + width + 4, 0.25f);
    rows[c] = planes[c].data();
  }
  EXPECT_FALSE(stage.ProcessRow(StageRows(rows, 1), StageRows(), 0, width, 0, 0, 2).ok());
  ASSERT_TRUE(stage.SetInputSizes({{width, 2}, {width, 2}, {width, 2}}).ok());
  ASSERT_TRUE(stage.ProcessRow(StageRows(rows, 1), StageRows(), 0, width, 0, 0, 2).ok());
  const float expected = LittleCms(grey_linear, grey, {0.25f})[0];
  for (size_t x = 0; x < width; ++x) ASSERT_NEAR(expected, planes[1][kRowXOffset + x], 2e-4);
  // Thread indices stay below the count the transform was made for.
  EXPECT_FALSE(stage.ProcessRow(StageRows(rows, 1), StageRows(), 0, width, 0, 0, 3).ok());
}

// A module that refuses transforms fails the preparation; one that fails
// rows fails the row.
TEST(ColourManagementStageTest, ModuleFailuresArePassedUp) {
  const ColourEncoding srgb = EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb);
  const ColourEncoding p3 = EncodingOf(Primaries::kP3, TransferFunctionType::kSrgb);
  OutputColourInfo info = CmsInfo(srgb, p3);
  info.cms.init_transform = [](void*, size_t, size_t, const VogColorProfile*,
                               const VogColorProfile*, float) -> void* { return nullptr; };
  StageOrStatus refused = MakeStage(info, nullptr);
  ASSERT_TRUE(refused.ok() && refused.value() != nullptr);
  ASSERT_TRUE(refused.value()->SetInputSizes({{8, 8}, {8, 8}, {8, 8}}).ok());
  EXPECT_FALSE(refused.value()->PrepareForThreads(1).ok());

  info = CmsInfo(srgb, p3);
  info.cms.run_transform = [](void*, size_t, const float*, float*, size_t) -> VogBool { return 0; };
  StageOrStatus failing = MakeStage(info, nullptr);
  ASSERT_TRUE(failing.ok() && failing.value() != nullptr);
  ASSERT_TRUE(failing.value()->SetInputSizes({{8, 8}, {8, 8}, {8, 8}}).ok());
  ASSERT_TRUE(failing.value()->PrepareForThreads(1).ok());
  std::vector<float> planes[3];
  float* rows[3];
  for (size_t c = 0; c < 3; ++c) {
    planes[c].assign(kRowXOffset + 12, 0.5f);
    rows[c] = planes[c].data();
  }
  EXPECT_FALSE(failing.value()->ProcessRow(StageRows(rows, 1), StageRows(), 0, 8, 0, 0, 0).ok());
}

// 1 thread and 4, group-wise and full-frame: the same samples bit for bit.
TEST(ColourManagementStageTest, ThreadCountsGiveTheSamePixels) {
  VogMemoryManager memory;
  ASSERT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  const ColourEncoding srgb = EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb);
  const ColourEncoding p3 = EncodingOf(Primaries::kP3, TransferFunctionType::kSrgb);
  const Frame frame = RandomFrame(300, 200, 3, 6);
  testing::StagePlanes first;
  for (bool full_frame : {false, true}) {
    for (size_t threads : {1, 4}) {
      std::vector<std::unique_ptr<RenderStage>> stages;
      StageOrStatus made = MakeStage(CmsInfo(srgb, p3), &memory);
      ASSERT_TRUE(made.ok() && made.value() != nullptr);
      stages.push_back(std::move(made).value());
      const testing::StageRender out =
          testing::RenderStages(&memory, std::move(stages), 3, testing::StageTestGrid(300, 200, 0),
                                frame.planes, threads, full_frame);
      ASSERT_TRUE(out.status.ok());
      if (first.empty()) {
        first = out.samples;
      } else {
        EXPECT_EQ(first, out.samples) << "full frame " << full_frame << " threads " << threads;
      }
    }
  }
}

}  // namespace
}  // namespace vog
