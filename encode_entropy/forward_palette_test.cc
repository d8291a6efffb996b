// SPDX-License-Identifier: BSD-3-Clause
// Forward palettes, undone by the decoder's inverse palette: worked
// examples, the refusals, implicit colours and colour order, and lossy
// palettes that the decoder rebuilds.
#include "encode_entropy/forward_palette.h"

#include <gtest/gtest.h>

#include <random>

#include "decode/inverse_palette.h"
#include "decode/modular_transform.h"
#include "testing/modular_test_image.h"

namespace vog {
namespace {

using testing::CloneImage;
using testing::FillRandom;
using testing::MakeModularImage;
using testing::SameSamples;

// Applies the palette and undoes it with the decoder's inverse.
ModularImage ApplyAndInvert(ModularImage image, PaletteRequest* request) {
  EXPECT_TRUE(TryPalette(&image, request, WeightedPredictorHeader()).ok());
  EXPECT_TRUE(InversePalette(&image, request->first, request->colour_limit, request->delta_count,
                             request->predictor, WeightedPredictorHeader(), nullptr)
                  .ok());
  return image;
}

TEST(ForwardPaletteTest, SingleChannelBecomesSortedValues) {
  ModularImage image = MakeModularImage({{4, 1}});
  const int32_t values[4] = {7, 3, 7, 9};
  std::copy(values, values + 4, image.channels[0].Row(0));
  PaletteRequest request;
  request.colour_limit = 10;
  ASSERT_TRUE(TryPalette(&image, &request, WeightedPredictorHeader()).ok());
  ASSERT_EQ(2u, image.channels.size());
  EXPECT_EQ(1u, image.nb_meta_channels);
  EXPECT_EQ(3u, request.colour_limit);
  const int32_t* palette = image.channels[0].Row(0);
  EXPECT_EQ(3, palette[0]);
  EXPECT_EQ(7, palette[1]);
  EXPECT_EQ(9, palette[2]);
  const int32_t* indices = image.channels[1].Row(0);
  EXPECT_EQ(1, indices[0]);
  EXPECT_EQ(0, indices[1]);
  EXPECT_EQ(1, indices[2]);
  EXPECT_EQ(2, indices[3]);
}

// Wide value ranges take the sorted-set path instead of the presence table.
TEST(ForwardPaletteTest, SingleChannelOfWideRangeIsUndone) {
  ModularImage image = MakeModularImage({{30, 7}}, 24);
  std::mt19937 rng(4);
  const int32_t kValues[5] = {-5000000, 3, 70000, 123456, 9000000};
  for (size_t y = 0; y < 7; ++y) {
    for (size_t x = 0; x < 30; ++x) image.channels[0].Row(y)[x] = kValues[rng() % 5];
  }
  PaletteRequest request;
  request.colour_limit = 5;
  EXPECT_TRUE(SameSamples(ApplyAndInvert(CloneImage(image), &request), image));
  PaletteRequest too_few;
  too_few.colour_limit = 4;
  ModularImage copy = CloneImage(image);
  EXPECT_FALSE(TryPalette(&copy, &too_few, WeightedPredictorHeader()).ok());
  EXPECT_TRUE(SameSamples(copy, image));
}

TEST(ForwardPaletteTest, RefusesWhatCannotBePalettized) {
  ModularImage grey = MakeModularImage({{6, 6}, {6, 6}, {6, 6}});
  for (ModularChannel& channel : grey.channels) {
    for (size_t y = 0; y < 6; ++y) std::fill(channel.Row(y), channel.Row(y) + 6, 77);
  }
  PaletteRequest request;
  request.last = 2;
  request.colour_limit = 100;
  // A single colour gains nothing from an exact palette.
  EXPECT_FALSE(TryPalette(&grey, &request, WeightedPredictorHeader()).ok());
  ModularImage unequal = MakeModularImage({{6, 6}, {6, 5}});
  request.last = 1;
  EXPECT_FALSE(TryPalette(&unequal, &request, WeightedPredictorHeader()).ok());
  request.colour_limit = 1;
  ModularImage two = MakeModularImage({{2, 1}});
  two.channels[0].Row(0)[0] = 1;
  two.channels[0].Row(0)[1] = 2;
  request.last = 0;
  EXPECT_FALSE(TryPalette(&two, &request, WeightedPredictorHeader()).ok());
}

// Colours drawn from the implicit cubes need no stored entry unless they
// are frequent; the decoder rebuilds them from the indices alone.
TEST(ForwardPaletteTest, ImplicitColoursAreNotStored) {
  ModularImage image = MakeModularImage({{8, 2}, {8, 2}, {8, 2}});
  // 8-bit cube values: 0, 63, 127, 191, 255 (large cube) and 32, 95, 159,
  // 223 (small cube).
  const int32_t kCube[4][3] = {{0, 0, 0}, {255, 255, 255}, {32, 95, 159}, {63, 127, 191}};
  for (size_t x = 0; x < 8; ++x) {
    for (size_t y = 0; y < 2; ++y) {
      for (size_t c = 0; c < 3; ++c) image.channels[c].Row(y)[x] = kCube[(x + y) % 4][c];
    }
  }
  PaletteRequest request;
  request.last = 2;
  request.colour_limit = 256;
  PaletteRequest again = request;
  ModularImage applied = CloneImage(image);
  ASSERT_TRUE(TryPalette(&applied, &request, WeightedPredictorHeader()).ok());
  EXPECT_EQ(0u, request.colour_limit);
  EXPECT_EQ(0u, applied.channels[0].w);
  EXPECT_TRUE(SameSamples(ApplyAndInvert(CloneImage(image), &again), image));
}

// Random colour sets of 2 to 4 channels, ordered and unordered.
TEST(ForwardPaletteTest, RandomColourSetsAreUndone) {
  std::mt19937 rng(5);
  for (size_t channels = 2; channels <= 4; ++channels) {
    for (bool ordered : {false, true}) {
      SCOPED_TRACE(channels * 10 + ordered);
      std::vector<std::pair<size_t, size_t>> sizes(channels + 1, {23, 19});
      ModularImage image = MakeModularImage(sizes, 10);
      FillRandom(&image.channels[0], -5, 5, &rng);
      std::vector<std::vector<int32_t>> colours(40, std::vector<int32_t>(channels));
      for (auto& colour : colours) {
        for (int32_t& v : colour) v = static_cast<int32_t>(rng() % 1024);
      }
      for (size_t y = 0; y < 19; ++y) {
        for (size_t x = 0; x < 23; ++x) {
          const auto& colour = colours[(rng() % 7) * (rng() % 6)];
          for (size_t c = 0; c < channels; ++c) image.channels[1 + c].Row(y)[x] = colour[c];
        }
      }
      PaletteRequest request;
      request.first = 1;
      request.last = channels;
      request.colour_limit = 64;
      request.ordered = ordered;
      EXPECT_TRUE(SameSamples(ApplyAndInvert(CloneImage(image), &request), image));
    }
  }
}

// Frequent colours come first, brightest first; rare ones follow, darkest
// first.
TEST(ForwardPaletteTest, OrderedPaletteSortsByFrequencyAndBrightness) {
  ModularImage image = MakeModularImage({{10, 1}, {10, 1}, {10, 1}}, 8);
  // Colours: A (10, 10, 10) ×3, B (200, 200, 200) ×5, C (100, 100, 100) ×1,
  // D (50, 60, 70) ×1.
  const int32_t kPixels[10] = {10, 200, 10, 200, 200, 10, 200, 200, 100, 50};
  for (size_t x = 0; x < 10; ++x) {
    image.channels[0].Row(0)[x] = kPixels[x];
    image.channels[1].Row(0)[x] = kPixels[x] == 50 ? 60 : kPixels[x];
    image.channels[2].Row(0)[x] = kPixels[x] == 50 ? 70 : kPixels[x];
  }
  PaletteRequest request;
  request.last = 2;
  request.colour_limit = 10;
  request.ordered = true;
  ASSERT_TRUE(TryPalette(&image, &request, WeightedPredictorHeader()).ok());
  ASSERT_EQ(4u, request.colour_limit);
  const int32_t* row0 = image.channels[0].Row(0);
  // B (frequent, bright), then rare colours by increasing key: A (threshold
  // is > 4 occurrences, A has 3), D, C.
  EXPECT_EQ(200, row0[0]);
  EXPECT_EQ(10, row0[1]);
  EXPECT_EQ(50, row0[2]);
  EXPECT_EQ(100, row0[3]);
}

TEST(ForwardPaletteTest, LossyPaletteIsRebuiltByTheDecoder) {
  // A smooth gradient with more colours than the limit: the lossy palette
  // stores the flat colours and approximates the rest.
  ModularImage image = MakeModularImage({{48, 32}, {48, 32}, {48, 32}}, 8);
  for (size_t y = 0; y < 32; ++y) {
    for (size_t x = 0; x < 48; ++x) {
      image.channels[0].Row(y)[x] = static_cast<int32_t>(x * 5);
      image.channels[1].Row(y)[x] = static_cast<int32_t>(y * 7);
      image.channels[2].Row(y)[x] = x < 24 ? 40 : 200;
    }
  }
  PaletteRequest request;
  request.last = 2;
  request.colour_limit = 64;
  request.lossy = true;
  request.predictor = 13;
  ModularImage applied = CloneImage(image);
  ASSERT_TRUE(TryPalette(&applied, &request, WeightedPredictorHeader()).ok());
  ASSERT_TRUE(InversePalette(&applied, 0, request.colour_limit, request.delta_count,
                             request.predictor, WeightedPredictorHeader(), nullptr)
                  .ok());
  ASSERT_EQ(3u, applied.channels.size());
  double error = 0;
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 32; ++y) {
      for (size_t x = 0; x < 48; ++x) {
        error += std::abs(applied.channels[c].Row(y)[x] - image.channels[c].Row(y)[x]);
      }
    }
  }
  // Close to the original: a few levels per sample on average.
  EXPECT_LT(error / (3 * 32 * 48), 12.0);
}

TEST(ForwardPaletteTest, RoundedDivision) {
  EXPECT_EQ(0, RoundedDiv(5, 0));
  EXPECT_EQ(-5, RoundedDiv(5, -1));
  EXPECT_EQ(2, RoundedDiv(5, 3));
  EXPECT_EQ(-2, RoundedDiv(-5, 3));
  EXPECT_EQ(1, RoundedDiv(4, 3));
}

}  // namespace
}  // namespace vog
