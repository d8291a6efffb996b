// SPDX-License-Identifier: BSD-3-Clause
// What effort 3 (speed tier 7) chooses for lossless grey pictures: the
// weighted predictor with its default parameters in every stream, the
// predefined tree that splits only on the weighted predictor's error, a
// channel palette taken without a cost check, no colour transform, and the
// fast entropy options (no LZ77, no hybrid-integer search). A change of any
// of these shows here, not only as a different file size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "decode/ma_tree.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "testing/modular_frame_codec.h"
#include "testing/modular_test_content.h"

namespace vog {
namespace {

using testing::LosslessModularParams;
using testing::MakeModularImage;
using testing::MakeTestContent;
using testing::ModularFrameSpec;
using testing::ModularRoundTrip;
using testing::PreparedModularFrame;
using testing::PrepareModularFrame;
using testing::RoundTripModularFrame;
using testing::SameSamples;
using testing::TestContent;

enum class Picture {
  // Smooth noise on every other grey level, each sample doubled in both
  // directions (a picture scaled up 2x without filtering).
  kDoubledSmoothNoise,
  // Flat areas of a few grey levels with sharp edges between them.
  kFlatWithEdges,
  // A grey photo-like gradient with fine noise on every level.
  kPhotoGradient,
};

ModularImage MakePicture(Picture picture, size_t w, size_t h) {
  std::mt19937 rng(7);
  if (picture == Picture::kPhotoGradient) {
    return MakeTestContent(TestContent::kPhoto, w, h, 1, 8, 3);
  }
  ModularImage image = MakeModularImage({{w, h}}, 8);
  ModularChannel& channel = image.channels[0];
  if (picture == Picture::kDoubledSmoothNoise) {
    // Sums of a few random waves, at half resolution.
    std::uniform_real_distribution<double> phase(0, 6.3), freq(0.02, 0.2);
    double fx[6], fy[6], ph[6];
    for (int k = 0; k < 6; ++k) {
      fx[k] = freq(rng);
      fy[k] = freq(rng);
      ph[k] = phase(rng);
    }
    std::uniform_int_distribution<int> jitter(-2, 2);
    for (size_t y = 0; y < h; y += 2) {
      for (size_t x = 0; x < w; x += 2) {
        double v = 0;
        for (int k = 0; k < 6; ++k) v += std::sin(fx[k] * x / 2 + fy[k] * y / 2 + ph[k]);
        const int level = std::min(127, std::max(0, static_cast<int>(64 + 10 * v) + jitter(rng)));
        for (size_t dy = 0; dy < 2 && y + dy < h; ++dy) {
          for (size_t dx = 0; dx < 2 && x + dx < w; ++dx) channel.Row(y + dy)[x + dx] = 2 * level;
        }
      }
    }
  } else {
    const int32_t levels[4] = {20, 90, 160, 230};
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        const size_t region = (x * 3 / w + (y > h / 2 ? 1 : 0) + (x + y > w ? 1 : 0)) % 4;
        channel.Row(y)[x] = levels[region];
      }
    }
  }
  return image;
}

struct Case {
  const char* name;
  Picture picture;
  size_t xsize, ysize;
  // The grey channel becomes palette indices: its distinct levels fit in
  // 95% of its range of levels.
  bool channel_palette;
  // Splits of the balanced tree: all 33 values for more than 8192 pixels;
  // one (at 0) when 2^10 < pixels <= 2^11.
  size_t splits;
  // Streams with tokens: the groups, and the global stream when it holds
  // the palette of a frame of several groups.
  size_t coded_streams;
};

const Case kCases[] = {
    // Two groups side by side, like a 2x-scaled photograph.
    {"doubled_smooth_noise", Picture::kDoubledSmoothNoise, 288, 160, true, 33, 3},
    {"flat_with_edges", Picture::kFlatWithEdges, 200, 120, true, 33, 1},
    {"photo_gradient", Picture::kPhotoGradient, 40, 40, false, 1, 1},
};

constexpr int32_t kBalancedValues[33] = {-500, -392, -255, -191, -127, -95, -63, -47, -31,
                                         -23,  -15,  -11,  -7,   -4,   -3,  -1,  0,   1,
                                         3,    5,    7,    11,   15,   23,  31,  47,  63,
                                         95,   127,  191,  255,  392,  500};

TEST(Effort3ChoicesTest, GreyPictures) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ModularFrameSpec shape;
    shape.xsize = c.xsize;
    shape.ysize = c.ysize;
    shape.grey = true;
    const ModularImage image = MakePicture(c.picture, c.xsize, c.ysize);
    const ModularParams params = LosslessModularParams(3);
    std::unique_ptr<PreparedModularFrame> prepared = PrepareModularFrame(shape, image);
    ModularStreamEncoder encoder = std::move(
        NewModularStreamEncoder(*prepared->frame.header, params, false, testing::Heap()).value());
    ASSERT_TRUE(encoder.PrepareStreams(prepared->input, nullptr, nullptr).ok());
    ASSERT_TRUE(UsesGlobalTree(params, false));
    ASSERT_TRUE(encoder.BuildGlobalTree(nullptr).ok());
    ASSERT_TRUE(encoder.TokenizeStreams(nullptr).ok());

    // The global image's transforms: at most the channel palette (a grey
    // image takes no colour transform).
    const std::vector<ModularTransform>& transforms = encoder.stream_images[0].transforms;
    ASSERT_EQ(c.channel_palette ? 1u : 0u, transforms.size());
    if (c.channel_palette) {
      EXPECT_EQ(ModularTransformKind::kPalette, transforms[0].kind);
      EXPECT_EQ(1u, transforms[0].num_c);
      EXPECT_TRUE(transforms[0].ordered_palette);
    }

    // Every stream predicts with the weighted predictor, preset 0.
    for (const ModularEncodingSettings& s : encoder.stream_settings) {
      EXPECT_EQ(static_cast<int32_t>(kPredictWeighted), s.predictor);
      EXPECT_EQ(0, s.wp_preset);
    }
    const ModularEncodingSettings& first = encoder.stream_settings[0];
    EXPECT_EQ(5, first.tree_kind);
    const EntropyEncodingOptions& entropy = first.entropy_options;
    EXPECT_EQ(1, entropy.clustering);
    EXPECT_EQ(0, entropy.hybrid_integer_method);
    EXPECT_EQ(0, entropy.lz77_method);
    EXPECT_EQ(1, entropy.ans_shift_search);

    // The tree: splits on the weighted predictor's error only, at the
    // balanced values (unshifted for 8-bit samples), leaves predicting
    // with the weighted predictor.
    std::multiset<int32_t> split_values;
    size_t leaves = 0;
    for (const MaTreeNode& node : encoder.global_tree) {
      if (node.property < 0) {
        ++leaves;
        EXPECT_EQ(static_cast<uint32_t>(kPredictWeighted), node.predictor);
        EXPECT_EQ(0, node.offset);
        EXPECT_EQ(1u, node.multiplier);
      } else {
        EXPECT_EQ(kWeightedErrorProperty, node.property);
        split_values.insert(node.splitval);
      }
    }
    EXPECT_EQ(c.splits + 1, leaves);
    ASSERT_EQ(c.splits, split_values.size());
    EXPECT_EQ(0, encoder.global_tree[0].splitval);
    if (c.splits == 33) {
      EXPECT_EQ(std::multiset<int32_t>(std::begin(kBalancedValues), std::end(kBalancedValues)),
                split_values);
    }

    // Streams with channels read the global tree and default weighted
    // predictor parameters.
    size_t coded_streams = 0;
    for (size_t i = 0; i < encoder.stream_images.size(); ++i) {
      if (encoder.stream_tokens[i].empty()) continue;
      ++coded_streams;
      EXPECT_TRUE(encoder.group_headers[i].use_global_tree);
      EXPECT_TRUE(encoder.group_headers[i].wp_header.all_default);
    }
    EXPECT_EQ(c.coded_streams, coded_streams);

    ModularRoundTrip round_trip;
    ASSERT_TRUE(RoundTripModularFrame(shape, image, params, nullptr, &round_trip).ok());
    EXPECT_TRUE(SameSamples(image, round_trip.decoded));
  }
}

}  // namespace
}  // namespace vog
