// SPDX-License-Identifier: BSD-3-Clause
// Inverse palette: entry values from the hand examples, the three decoding
// paths, deltas with predictors, and the empty-palette and INT32_MIN cases.
#include "decode/inverse_palette.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

#include "decode/predictors.h"
#include "testing/modular_test_image.h"

namespace vog {
namespace {

using testing::Heap;

ModularImage MakeImage(size_t w, size_t h, size_t channels, int32_t bitdepth = 8) {
  auto image = ModularImage::Construct(Heap(), w, h, bitdepth, channels);
  EXPECT_TRUE(image.ok());
  return std::move(image).value();
}

TEST(PaletteEntryTest, ImplicitAndDeltaValues) {
  const int32_t stored[3] = {7, 8, 9};  // One stored colour (S = 1), rows of stride 1.
  struct Case {
    int32_t index;
    int32_t bit_depth;
    int32_t expected[4];
  };
  const int32_t s = 1;
  const Case cases[] = {
      {0, 8, {7, 8, 9, 0}},            // Stored colour (channel 3 reads no row; see below).
      {s, 8, {32, 32, 32, 0}},         // Small cube level 0: (0 * 255) >> 2 + 32.
      {s + 1 + 4 + 16, 8, {95, 95, 95, 0}},  // Level 1 everywhere: (255 >> 2) + 32.
      {s + 64, 8, {0, 0, 0, 0}},       // Large cube origin.
      {s + 64 + 124, 8, {255, 255, 255, 0}},  // 4 * 255 / 4 in every channel.
      {s + 64 + 1 + 5 * 2 + 25 * 3, 8, {63, 127, 191, 0}},  // Levels 1, 2, 3: i * 255 / 4.
      {-1, 8, {0, 0, 0, 0}},           // Delta row 0, negated.
      {-2, 8, {4, 4, 4, 0}},           // Delta row 1.
      {-3, 8, {-4, -4, -4, 0}},        // Delta row 1, negated.
      {-2, 10, {16, 16, 16, 0}},       // Scaled by 2^(10 - 8).
      {-3, 10, {-16, -16, -16, 0}},
      {s, 10, {128, 128, 128, 0}},     // 2^(10 - 3).
      {-144, 8, {0, 0, 0, 0}},         // (144 - 1) mod 143 = 0: row 0 again.
      // INT32_MIN: (2^31 - 1) mod 143 = 23, odd: row 12 = (0, -32, -32) as it is.
      {INT32_MIN, 8, {0, -32, -32, 0}},
  };
  for (const Case& c : cases) {
    for (size_t ch = 0; ch < 4; ++ch) {
      if (c.index >= 0 && c.index < s && ch == 3) continue;
      EXPECT_EQ(ComputePaletteEntryValue(stored, c.index, ch, s, 1, c.bit_depth), c.expected[ch])
          << "index " << c.index << " channel " << ch << " depth " << c.bit_depth;
    }
  }
}

// Builds a palette image as the decoder sees it after meta-application:
// channel 0 the palette (S x nb), channel 1 the indices.
ModularImage MakePaletteImage(const std::vector<std::vector<int32_t>>& palette, size_t w, size_t h,
                              size_t nb, uint32_t nb_colors, uint32_t nb_deltas) {
  ModularImage image = MakeImage(w, h, nb);
  EXPECT_TRUE(MetaApplyPalette(&image, 0, nb - 1, nb_colors, nb_deltas).ok());
  EXPECT_EQ(image.channels.size(), 2u);
  EXPECT_EQ(image.nb_meta_channels, 1u);
  for (size_t c = 0; c < nb; ++c) {
    for (size_t i = 0; i < palette[c].size(); ++i) image.channels[0].Row(c)[i] = palette[c][i];
  }
  return image;
}

TEST(InversePaletteTest, SingleChannelClampsIndices) {
  ModularImage image = MakePaletteImage({{10, 20, 30}}, 4, 1, 1, 3, 0);
  const int32_t indices[4] = {-5, 1, 3 + 3, 2};
  for (size_t x = 0; x < 4; ++x) image.channels[1].Row(0)[x] = indices[x];
  ASSERT_TRUE(InversePalette(&image, 0, 3, 0, 0, WeightedPredictorHeader(), nullptr).ok());
  ASSERT_EQ(image.channels.size(), 1u);
  EXPECT_EQ(image.nb_meta_channels, 0u);
  const int32_t expected[4] = {10, 20, 30, 30};
  for (size_t x = 0; x < 4; ++x) EXPECT_EQ(image.channels[0].Row(0)[x], expected[x]);
}

TEST(InversePaletteTest, EmptyPaletteIsDefined) {
  // No stored colour and no delta: nothing to clamp into, so the indices name
  // implicit and delta colours as they do for several channels.
  ModularImage image = MakePaletteImage({{}}, 3, 1, 1, 0, 0);
  const int32_t indices[3] = {0, INT32_MIN + 1, 64};
  for (size_t x = 0; x < 3; ++x) image.channels[1].Row(0)[x] = indices[x];
  ASSERT_TRUE(InversePalette(&image, 0, 0, 0, 0, WeightedPredictorHeader(), nullptr).ok());
  EXPECT_EQ(image.channels[0].Row(0)[0], 32);  // Small cube, level 0.
  // (2^31 - 2) mod 143 = 22, even: row 11 = (-37, ...), negated.
  EXPECT_EQ(image.channels[0].Row(0)[1], 37);
  EXPECT_EQ(image.channels[0].Row(0)[2], 0);
  // The same with three channels and with deltas and a predictor.
  for (uint32_t predictor : {0u, 5u, 6u}) {
    ModularImage three = MakePaletteImage({{}, {}, {}}, 3, 2, 3, 0, 0);
    for (size_t y = 0; y < 2; ++y) {
      for (size_t x = 0; x < 3; ++x) three.channels[1].Row(y)[x] = indices[x];
    }
    ASSERT_TRUE(InversePalette(&three, 0, 0, 0, predictor, WeightedPredictorHeader(), nullptr).ok());
    EXPECT_EQ(three.channels.size(), 3u);
  }
}

TEST(InversePaletteTest, FourChannelImplicitEntriesGiveZeroInChannelThree) {
  ModularImage image = MakePaletteImage({{1}, {2}, {3}, {4}}, 4, 1, 4, 1, 0);
  const int32_t indices[4] = {0, 1, 70, -7};
  for (size_t x = 0; x < 4; ++x) image.channels[1].Row(0)[x] = indices[x];
  ASSERT_TRUE(InversePalette(&image, 0, 1, 0, 0, WeightedPredictorHeader(), nullptr).ok());
  ASSERT_EQ(image.channels.size(), 4u);
  EXPECT_EQ(image.channels[3].Row(0)[0], 4);
  for (size_t x = 1; x < 4; ++x) EXPECT_EQ(image.channels[3].Row(0)[x], 0);
  EXPECT_EQ(image.channels[0].Row(0)[1], 32);
}

// The test's own model of the delta path: every index below nb_deltas adds
// the chosen predictor's value from the already reconstructed output.
std::vector<std::vector<int32_t>> ModelDeltaPalette(const std::vector<std::vector<int32_t>>& palette,
                                                    const std::vector<int32_t>& indices, size_t w,
                                                    size_t h, uint32_t nb_deltas,
                                                    uint32_t predictor) {
  const size_t nb = palette.size();
  const int32_t s = static_cast<int32_t>(palette[0].size());
  std::vector<int32_t> flat(nb * s);
  for (size_t c = 0; c < nb; ++c) {
    for (int32_t i = 0; i < s; ++i) flat[c * s + i] = palette[c][i];
  }
  std::vector<std::vector<int32_t>> out(nb, std::vector<int32_t>(w * h));
  for (size_t c = 0; c < nb; ++c) {
    WeightedPredictorState wp;
    EXPECT_TRUE(wp.Init(Heap(), WeightedPredictorHeader(), w).ok());
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        const int32_t index = indices[y * w + x];
        int64_t v = ComputePaletteEntryValue(flat.data(), index, c, s, s, 8);
        if (index < static_cast<int64_t>(nb_deltas)) {
          int32_t* pos = &out[c][y * w + x];
          if (predictor == kPredictWeighted) {
            v += (wp.Predict(x, y, w, GetNeighbourhood(pos, w, x, y, w), nullptr) + 3) >> 3;
          } else {
            v += PredictOne(w, pos, w, x, y, predictor);
          }
        }
        out[c][y * w + x] = static_cast<int32_t>(v);
        if (predictor == kPredictWeighted) wp.UpdateErrors(out[c][y * w + x], x, y, w);
      }
    }
  }
  return out;
}

TEST(InversePaletteTest, DeltaEntriesAddPredictions) {
  std::mt19937 rng(3);
  const size_t w = 11, h = 7, nb = 3;
  const std::vector<std::vector<int32_t>> palette = {
      {1, -2, 100, 50}, {0, 3, 120, 60}, {-1, 1, 140, 70}};  // Two deltas, two colours.
  std::uniform_int_distribution<int32_t> index_dist(-10, 4 + 70);
  for (uint32_t predictor = 0; predictor < kNumModularPredictors; ++predictor) {
    SCOPED_TRACE(predictor);
    std::vector<int32_t> indices(w * h);
    for (int32_t& i : indices) i = index_dist(rng);
    ModularImage image = MakePaletteImage(palette, w, h, nb, 2, 2);
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) image.channels[1].Row(y)[x] = indices[y * w + x];
    }
    ASSERT_TRUE(InversePalette(&image, 0, 2, 2, predictor, WeightedPredictorHeader(), nullptr).ok());
    const auto expected = ModelDeltaPalette(palette, indices, w, h, 2, predictor);
    ASSERT_EQ(image.channels.size(), nb);
    for (size_t c = 0; c < nb; ++c) {
      for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
          ASSERT_EQ(image.channels[c].Row(y)[x], expected[c][y * w + x]) << c << " " << x << " " << y;
        }
      }
    }
  }
}

// The encoder's exact palette over three channels: distinct colours in order
// of first appearance, each pixel replaced by its index.
TEST(InversePaletteTest, ForwardPaletteRoundTrip) {
  std::mt19937 rng(11);
  const size_t w = 13, h = 9;
  ModularImage image = MakeImage(w, h, 4);
  // Channel 0 stays outside the palette; channels 1..3 take a few colours.
  testing::FillRandom(&image.channels[0], -5, 5, &rng);
  std::uniform_int_distribution<int> pick(0, 5);
  const int32_t colours[6][3] = {{0, 0, 0}, {255, 0, 3}, {9, 9, 9}, {1, 2, 3}, {-4, 7, 100}, {32, 32, 32}};
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const int k = pick(rng);
      for (size_t c = 0; c < 3; ++c) image.channels[1 + c].Row(y)[x] = colours[k][c];
    }
  }
  auto original = image.Clone();
  ASSERT_TRUE(original.ok());
  std::map<std::vector<int32_t>, int32_t> index_of;
  std::vector<std::vector<int32_t>> palette(3);
  std::vector<int32_t> indices(w * h);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      std::vector<int32_t> colour;
      for (size_t c = 0; c < 3; ++c) colour.push_back(image.channels[1 + c].Row(y)[x]);
      auto it = index_of.find(colour);
      if (it == index_of.end()) {
        it = index_of.emplace(colour, static_cast<int32_t>(palette[0].size())).first;
        for (size_t c = 0; c < 3; ++c) palette[c].push_back(colour[c]);
      }
      indices[y * w + x] = it->second;
    }
  }
  const uint32_t nb_colors = static_cast<uint32_t>(palette[0].size());
  ASSERT_TRUE(MetaApplyPalette(&image, 1, 3, nb_colors, 0).ok());
  ASSERT_EQ(image.channels.size(), 3u);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t i = 0; i < nb_colors; ++i) image.channels[0].Row(c)[i] = palette[c][i];
  }
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) image.channels[2].Row(y)[x] = indices[y * w + x];
  }
  // The outside channel is now channel 1.
  ASSERT_TRUE(InversePalette(&image, 1, nb_colors, 0, 0, WeightedPredictorHeader(), nullptr).ok());
  EXPECT_EQ(image.nb_meta_channels, 0u);
  EXPECT_TRUE(testing::SameSamples(image, original.value()));
}

TEST(InversePaletteTest, MetaPalettesAndFailures) {
  {
    // A palette over two meta channels: the count changes by 2 - nb.
    ModularImage image = MakeImage(4, 4, 3);
    image.nb_meta_channels = 2;
    ASSERT_TRUE(MetaApplyPalette(&image, 0, 1, 5, 0).ok());
    EXPECT_EQ(image.nb_meta_channels, 2u);
    EXPECT_EQ(image.channels.size(), 3u);
  }
  {
    // Starts among the meta channels and ends outside them.
    ModularImage image = MakeImage(4, 4, 3);
    image.nb_meta_channels = 1;
    EXPECT_FALSE(MetaApplyPalette(&image, 0, 1, 5, 0).ok());
  }
  {
    ModularImage image = MakeImage(4, 4, 2);
    EXPECT_FALSE(InversePalette(&image, 0, 5, 0, 0, WeightedPredictorHeader(), nullptr).ok());
    image.nb_meta_channels = 1;
    EXPECT_FALSE(InversePalette(&image, 1, 5, 0, 0, WeightedPredictorHeader(), nullptr).ok());
  }
  {
    // A zero-width index channel only reshapes the list.
    ModularImage image = MakeImage(0, 3, 3);
    ASSERT_TRUE(MetaApplyPalette(&image, 0, 2, 4, 0).ok());
    ASSERT_TRUE(InversePalette(&image, 0, 4, 0, 0, WeightedPredictorHeader(), nullptr).ok());
    EXPECT_EQ(image.channels.size(), 3u);
    EXPECT_EQ(image.nb_meta_channels, 0u);
  }
}

}  // namespace
}  // namespace vog
