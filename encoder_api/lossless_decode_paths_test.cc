// SPDX-License-Identifier: BSD-3-Clause
// Every tree shape the lossless encoder writes, efforts 1 to 11, decoded
// through the channel decoding shortcuts and through the per-sample general
// path: both give the input samples. Sizes cross the group (256) and DC group
// (2048) boundaries; grey, colour and alpha, 8 and 16 bits, photo-like and
// few-colour content.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <vog/encode.h>

#include "decode/channel_decode_options.h"
#include "testing/codestream_reader.h"
#include "testing/lossless_encode_helpers.h"
#include "testing/modular_test_content.h"

namespace vog {
namespace {

struct Format {
  uint32_t colour_channels;
  bool alpha;
  uint32_t bits;
};

// Interleaved samples: the tests' gradients with noise, or a few colours
// in flat areas (which palettes and single-leaf trees take).
std::vector<uint16_t> Samples(const testing::ImageSpec& shape, bool few_colours, uint32_t seed) {
  const size_t channels = shape.colour_channels + (shape.alpha ? 1 : 0);
  if (!few_colours) {
    return testing::MakeSamples(shape.xsize, shape.ysize, channels, shape.bits, seed);
  }
  const ModularImage image = testing::MakeTestContent(testing::TestContent::kFewColours,
                                                      shape.xsize, shape.ysize, channels,
                                                      shape.bits, seed);
  std::vector<uint16_t> samples(size_t{shape.xsize} * shape.ysize * channels);
  for (size_t c = 0; c < channels; ++c) {
    for (size_t y = 0; y < shape.ysize; ++y) {
      for (size_t x = 0; x < shape.xsize; ++x) {
        samples[(y * shape.xsize + x) * channels + c] =
            static_cast<uint16_t>(image.channels[c].Row(y)[x]);
      }
    }
  }
  return samples;
}

TEST(LosslessDecodePathsTest, EveryEffortDecodesToItsSamplesThroughBothPaths) {
  const Format formats[] = {{1, false, 8}, {3, false, 8}, {3, true, 16}, {1, true, 16}};
  struct Size {
    uint32_t xsize, ysize;
    int max_effort;
  };
  // Thin frames across a DC group in each direction, a square across a
  // group in both; a frame of several groups across a DC group for the
  // cheaper efforts, and small frames for the costliest.
  const Size sizes[] = {{16, 2049, 9},  {2049, 16, 9}, {260, 260, 10},
                        {300, 2600, 2}, {40, 30, 11},  {33, 20, 10}};
  uint64_t counts[kNumChannelPaths] = {};
  size_t round = 0;
  for (int effort = 1; effort <= 11; ++effort) {
    for (const Size& size : sizes) {
      if (effort > size.max_effort) continue;
      const Format& format = formats[round % 4];
      const bool few_colours = round % 3 == 2;
      ++round;
      testing::ImageSpec shape;
      shape.xsize = size.xsize;
      shape.ysize = size.ysize;
      shape.colour_channels = format.colour_channels;
      shape.alpha = format.alpha;
      shape.bits = format.bits;
      shape.type = format.bits > 8 ? VOG_DATA_TYPE_UINT16 : VOG_DATA_TYPE_UINT8;
      shape.effort = effort;
      shape.expert = effort > 10;
      SCOPED_TRACE(::testing::Message()
                   << "effort " << effort << ", " << size.xsize << " x " << size.ysize << ", "
                   << format.colour_channels << (format.alpha ? " + alpha" : "") << " channels, "
                   << format.bits << " bits" << (few_colours ? ", few colours" : ""));
      const std::vector<uint16_t> samples = Samples(shape, few_colours, 7 + round);
      const std::vector<uint8_t> codestream =
          testing::ExtractCodestream(testing::EncodeOneFrame(shape, samples));
      const size_t channels = format.colour_channels + (format.alpha ? 1 : 0);
      for (bool general : {false, true}) {
        SCOPED_TRACE(general ? "general path" : "shortcuts");
        ChannelDecodeOptions options;
        options.force_general_path = general;
        uint64_t general_counts[kNumChannelPaths] = {};
        options.path_counts = general ? general_counts : counts;
        testing::DecodedCodestream decoded;
        ASSERT_TRUE(testing::DecodeModularCodestream(codestream, &decoded, options).ok());
        testing::ExpectSamples(decoded, 0, samples, channels);
        if (general) {
          uint64_t total = 0;
          for (uint64_t n : general_counts) total += n;
          EXPECT_EQ(general_counts[static_cast<size_t>(ChannelPath::kPerSample)], total);
        }
      }
    }
  }
  // The shortcuts the encoder's trees lead to were taken.
  for (ChannelPath path : {ChannelPath::kSingleLeafGradient, ChannelPath::kGradientLookup,
                           ChannelPath::kWeightedLookup, ChannelPath::kDifferencesWeighted,
                           ChannelPath::kLeafFinderRuns}) {
    EXPECT_GT(counts[static_cast<size_t>(path)], 0u) << static_cast<int>(path);
  }
}

}  // namespace
}  // namespace vog
