// SPDX-License-Identifier: BSD-3-Clause
// Blending tests: the row primitives on hand-derived values, and the
// blending stage's row geometry and refusals.
#include <gtest/gtest.h>

#include <math.h>

#include <cmath>
#include <vector>

#include "render/blend_rows.h"
#include "render/blending_stage.h"
#include "testing/modular_test_image.h"

namespace vog {
namespace {

using testing::Heap;

std::vector<ExtraChannelInfo> AlphaChannel(bool premultiplied) {
  std::vector<ExtraChannelInfo> infos(1);
  infos[0].type = ExtraChannelType::kAlpha;
  infos[0].alpha_associated = premultiplied;
  return infos;
}

// One pixel of r, g, b, alpha through BlendRows.
std::vector<float> BlendPixel(PatchBlendMode mode, const std::vector<float>& bg,
                              const std::vector<float>& fg, bool premultiplied, bool clamp,
                              bool with_alpha, PatchBlendMode alpha_mode = PATCH_BLEND_REPLACE) {
  std::vector<float> b = bg, f = fg, out(4, -7.0f);
  const float* bgs[4] = {&b[0], &b[1], &b[2], &b[3]};
  const float* fgs[4] = {&f[0], &f[1], &f[2], &f[3]};
  float* outs[4] = {&out[0], &out[1], &out[2], &out[3]};
  PatchBlending colour{mode, 0, clamp};
  std::vector<PatchBlending> extra;
  std::vector<ExtraChannelInfo> infos;
  if (with_alpha) {
    extra.push_back(PatchBlending{alpha_mode, 0, clamp});
    infos = AlphaChannel(premultiplied);
  }
  EXPECT_TRUE(BlendRows(bgs, fgs, outs, 0, 1, colour, extra, infos).ok());
  return out;
}

TEST(BlendRowsTest, HandDerivedPixels) {
  struct Case {
    const char* what;
    PatchBlendMode mode;
    bool with_alpha, premultiplied, clamp;
    std::vector<float> bg, fg, expected;  // r, g, b (and alpha)
  };
  const Case cases[] = {
      {"none keeps the background", PATCH_BLEND_NONE, false, false, false,
       {1, 2, 3, 0}, {5, 6, 7, 0}, {1, 2, 3}},
      {"add", PATCH_BLEND_ADD, false, false, false, {1, 2, 3, 0}, {5, 6, 7, 0}, {6, 8, 10}},
      {"multiply", PATCH_BLEND_MUL, false, false, false, {1, 2, 3, 0}, {5, 6, 7, 0}, {5, 12, 21}},
      {"multiply clamps the multiplier", PATCH_BLEND_MUL, false, false, true,
       {1, 2, 3, 0}, {5, -1, 0.5f, 0}, {1, 0, 1.5f}},
      // Without an alpha channel "above" and "below" both give the
      // foreground, and the alpha-weighted adds become plain sums.
      {"blend above without alpha", PATCH_BLEND_BLEND_ABOVE, false, false, false,
       {1, 2, 3, 0}, {5, 6, 7, 0}, {5, 6, 7}},
      {"blend below without alpha", PATCH_BLEND_BLEND_BELOW, false, false, false,
       {1, 2, 3, 0}, {5, 6, 7, 0}, {5, 6, 7}},
      {"weighted add without alpha", PATCH_BLEND_ALPHA_WEIGHTED_ADD_ABOVE, false, false, false,
       {1, 2, 3, 0}, {5, 6, 7, 0}, {6, 8, 10}},
      // Straight alpha, fa 0.5 over ba 0.5: alpha 1 − 0.25 = 0.75; colour
      // (fg·0.5 + 0.5·0.5·bg) / 0.75.
      {"straight blend", PATCH_BLEND_BLEND_ABOVE, true, false, false,
       {0.4f, 0.8f, 0, 0.5f}, {1, 0, 0.2f, 0.5f},
       {(0.5f + 0.1f) / 0.75f, 0.2f / 0.75f, 0.1f / 0.75f, 0.75f}},
      // Both alphas 0: alpha 0 and colour 0 (no division by zero).
      {"straight blend of two transparent pixels", PATCH_BLEND_BLEND_ABOVE, true, false, false,
       {0.4f, 0.8f, 0.3f, 0}, {1, 0.5f, 0.2f, 0}, {0, 0, 0, 0}},
      // Premultiplied with fa 1.5 unclamped: fg + bg·(1 − 1.5) = fg − 0.5 bg.
      {"premultiplied unclamped", PATCH_BLEND_BLEND_ABOVE, true, true, false,
       {0.2f, 0.4f, 0.6f, 0.5f}, {1, 1, 1, 1.5f},
       {0.9f, 0.8f, 0.7f, 1 - (1 - 1.5f) * 0.5f}},
      // Clamped, fa 1.5 counts as 1: the foreground, alpha 1.
      {"premultiplied clamped", PATCH_BLEND_BLEND_ABOVE, true, true, true,
       {0.2f, 0.4f, 0.6f, 0.5f}, {1, 1, 1, 1.5f}, {1, 1, 1, 1}},
      // A NaN foreground alpha with clamp behaves as 1.
      {"NaN alpha clamped", PATCH_BLEND_BLEND_ABOVE, true, true, true,
       {0.2f, 0.4f, 0.6f, 0.5f}, {1, 0.5f, 0.25f, NAN}, {1, 0.5f, 0.25f, 1}},
      // Below: the background is on top, so its alpha weights.
      {"premultiplied below", PATCH_BLEND_BLEND_BELOW, true, true, false,
       {0.2f, 0.4f, 0.6f, 0.5f}, {1, 1, 1, 1}, {0.7f, 0.9f, 1.1f, 1}},
      // Weighted add: bg + fg·fa; the alpha channel row keeps its own mode.
      {"weighted add above", PATCH_BLEND_ALPHA_WEIGHTED_ADD_ABOVE, true, false, false,
       {1, 2, 3, 0.25f}, {4, 8, 12, 0.5f}, {3, 6, 9, 0.5f}},
      {"weighted add below", PATCH_BLEND_ALPHA_WEIGHTED_ADD_BELOW, true, false, false,
       {1, 2, 3, 0.25f}, {4, 8, 12, 0.5f}, {4.25f, 8.5f, 12.75f, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> out =
        BlendPixel(c.mode, c.bg, c.fg, c.premultiplied, c.clamp, c.with_alpha);
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-6f) << i;
  }
}

TEST(BlendRowsTest, ExtraChannelModesReadAlphaFromBeforeBlending) {
  // Alpha channel itself in weighted-add mode is a copy of the background
  // alpha; in blend mode it is the combined alpha.
  const std::vector<float> bg = {0, 0, 0, 0.25f}, fg = {0, 0, 0, 0.5f};
  EXPECT_FLOAT_EQ(BlendPixel(PATCH_BLEND_REPLACE, bg, fg, false, false, true,
                             PATCH_BLEND_ALPHA_WEIGHTED_ADD_ABOVE)[3],
                  0.25f);
  EXPECT_FLOAT_EQ(
      BlendPixel(PATCH_BLEND_REPLACE, bg, fg, false, false, true, PATCH_BLEND_BLEND_ABOVE)[3],
      1 - 0.75f * 0.5f);
}

TEST(BlendRowsTest, InPlaceAndEmptyRows) {
  std::vector<float> bg = {1, 2, 3, 4}, fg = {10, 20, 30, 40};
  float* rows[3] = {bg.data(), bg.data() + 1, bg.data() + 2};
  const float* fgs[3] = {fg.data(), fg.data() + 1, fg.data() + 2};
  const float* bgs[3] = {rows[0], rows[1], rows[2]};
  // n = 0 leaves the output alone.
  ASSERT_TRUE(BlendRows(bgs, fgs, rows, 0, 0, {PATCH_BLEND_ADD, 0, false}, {}, {}).ok());
  EXPECT_EQ(bg, (std::vector<float>{1, 2, 3, 4}));
  // The output may be the background itself.
  ASSERT_TRUE(BlendRows(bgs, fgs, rows, 0, 1, {PATCH_BLEND_ADD, 0, false}, {}, {}).ok());
  EXPECT_EQ(bg, (std::vector<float>{11, 22, 33, 4}));
}

TEST(BlendRowsTest, LongRowsAndManyChannelsBlendInPlaceInPieces) {
  // Rows much longer than the blend's scratch holds at once, with the alpha
  // channel blended in place over the background while later colour
  // samples still need its old values: every sample must see the inputs
  // from before the blend, whatever piece it falls in.
  struct Case {
    size_t num_extra;
    size_t n;
  };
  for (const Case c : {Case{1, 20000}, Case{3000, 7}}) {
    const size_t channels = 3 + c.num_extra;
    std::vector<std::vector<float>> bg(channels, std::vector<float>(c.n + 3));
    std::vector<std::vector<float>> fg(channels, std::vector<float>(c.n + 3));
    for (size_t ch = 0; ch < channels; ++ch) {
      for (size_t x = 0; x < c.n + 3; ++x) {
        bg[ch][x] = 0.25f + 0.5f * static_cast<float>((x * 7 + ch * 3) % 11) / 11.0f;
        fg[ch][x] = 0.5f * static_cast<float>((x * 5 + ch) % 13) / 13.0f;
      }
    }
    const std::vector<std::vector<float>> before = bg;
    std::vector<float*> rows(channels);
    std::vector<const float*> bgs(channels), fgs(channels);
    for (size_t ch = 0; ch < channels; ++ch) {
      rows[ch] = bg[ch].data();
      bgs[ch] = bg[ch].data();
      fgs[ch] = fg[ch].data();
    }
    std::vector<ExtraChannelInfo> infos(c.num_extra);
    infos[0].type = ExtraChannelType::kAlpha;
    std::vector<PatchBlending> extra(c.num_extra, PatchBlending{PATCH_BLEND_ADD, 0, false});
    extra[0] = PatchBlending{PATCH_BLEND_BLEND_ABOVE, 0, false};
    ASSERT_TRUE(BlendRows(bgs.data(), fgs.data(), rows.data(), 3, c.n,
                          {PATCH_BLEND_BLEND_ABOVE, 0, false}, extra, infos)
                    .ok());
    for (size_t x = 0; x < c.n + 3; ++x) {
      const float ba = before[3][x], fa = fg[3][x];
      const float alpha = 1.0f - (1.0f - fa) * (1.0f - ba);
      for (size_t ch = 0; ch < channels; ++ch) {
        float want = before[ch][x];  // samples before x0 stay
        if (x >= 3) {
          if (ch < 3) {
            want = (fg[ch][x] * fa + (1.0f - fa) * (ba * before[ch][x])) / alpha;
          } else if (ch == 3) {
            want = alpha;
          } else {
            want = before[ch][x] + fg[ch][x];
          }
        }
        ASSERT_NEAR(bg[ch][x], want, 1e-6f) << "channel " << ch << ", x " << x;
      }
    }
  }
}

// A shared state with slot 0 holding a constant background of the image's
// size.
struct StageFixture {
  StageFixture(uint32_t width, uint32_t height, float value) {
    EXPECT_TRUE(metadata.size.Set(width, height).ok());
    metadata.image_metadata.xyb_encoded = false;
    EXPECT_TRUE(ConstructSharedFrameState(&shared, Heap(), &metadata).ok());
    auto colour = CreateThreePlaneImage(Heap(), width, height);
    EXPECT_TRUE(colour.ok());
    ThreePlaneImage image = std::move(colour).value();
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) image.Row<float>(c, y)[x] = value + c;
      }
    }
    EXPECT_TRUE(shared.reference_slots[0]
                    .image->SetColourImage(std::move(image), metadata.image_metadata.colour_encoding)
                    .ok());
  }
  FrameHeader Header(int32_t x0, int32_t y0, uint32_t xsize, uint32_t ysize, BlendMode mode) {
    FrameHeader header(&metadata);
    header.custom_size_or_origin = true;
    header.x0 = x0;
    header.y0 = y0;
    header.frame_xsize = xsize;
    header.frame_ysize = ysize;
    header.blending_info.mode = mode;
    return header;
  }
  CodestreamMetadata metadata;
  SharedFrameState shared;
};

TEST(BlendingStageTest, RowsAreClippedToTheImage) {
  StageFixture f(100, 20, 1.0f);
  struct Case {
    const char* what;
    int32_t x0, y0;
    size_t ypos;
    size_t first_changed, changed;  // foreground samples changed
  };
  const Case cases[] = {
      // Origin −10: the foreground starts 10 samples in; 20 samples blend.
      {"left of the image", -10, 0, 0, 10, 20},
      {"inside", 5, 0, 3, 0, 30},
      {"right edge", 90, 0, 0, 0, 10},
      {"origin at the image width", 100, 0, 0, 0, 0},
      {"row at the image height", 0, 17, 3, 0, 0},
      {"row above the image", 0, -5, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameHeader header = f.Header(c.x0, c.y0, 30, 10, BlendMode::kAdd);
    BlendingStage stage(header, f.shared, true);
    ASSERT_TRUE(stage.IsInitialized().ok());
    std::vector<std::vector<float>> rows(3, std::vector<float>(kRowXOffset + 40, 0.5f));
    float* pointers[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
    ASSERT_TRUE(stage.ProcessRow(StageRows(pointers, 1), StageRows(), 0, 30, 0, c.ypos, 0).ok());
    for (size_t x = 0; x < 30; ++x) {
      const bool changed = x >= c.first_changed && x < c.first_changed + c.changed;
      // Add onto the background (1 + channel).
      EXPECT_FLOAT_EQ(rows[1][kRowXOffset + x], changed ? 2.5f : 0.5f) << x;
    }
  }
}

TEST(BlendingStageTest, RefusesUnusableBackgrounds) {
  {
    StageFixture f(40, 20, 0.0f);
    f.shared.reference_slots[0].saved_before_colour_transform = true;
    BlendingStage stage(f.Header(0, 0, 10, 10, BlendMode::kAdd), f.shared, true);
    EXPECT_FALSE(stage.IsInitialized().ok());
  }
  {
    StageFixture f(40, 20, 0.0f);
    f.shared.reference_slots[0].image->origin_x0 = 1;
    BlendingStage stage(f.Header(0, 0, 10, 10, BlendMode::kAdd), f.shared, true);
    EXPECT_FALSE(stage.IsInitialized().ok());
  }
  {
    StageFixture f(40, 20, 0.0f);
    f.metadata.image_metadata.xyb_encoded = true;
    BlendingStage stage(f.Header(0, 0, 10, 10, BlendMode::kAdd), f.shared, false);
    EXPECT_FALSE(stage.IsInitialized().ok());
  }
  {
    // An empty slot blends over zeros and pads with zeros.
    StageFixture f(40, 20, 3.0f);
    FrameHeader header = f.Header(0, 0, 10, 10, BlendMode::kReplace);
    header.blending_info.source = 3;
    BlendingStage stage(header, f.shared, true);
    ASSERT_TRUE(stage.IsInitialized().ok());
    std::vector<std::vector<float>> rows(3, std::vector<float>(kRowXOffset + 40, 9.0f));
    float* pointers[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
    stage.ProcessPaddingRow(StageRows(pointers, 1), 40, 0, 5);
    for (size_t x = 0; x < 40; ++x) EXPECT_EQ(rows[2][kRowXOffset + x], 0.0f);
  }
}

}  // namespace
}  // namespace vog
