// SPDX-License-Identifier: BSD-3-Clause
// Helpers of the lossless encoding tests: test samples, an encoder set up
// for a lossless image, output pulled through VogEncoderProcessOutput and the
// decoded samples compared with the input.
#ifndef TESTING_LOSSLESS_ENCODE_HELPERS_H_
#define TESTING_LOSSLESS_ENCODE_HELPERS_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <random>
#include <vector>

#include <vog/encode.h>

#include <gtest/gtest.h>

#include "encoder_api/encoder_test_helpers.h"
#include "testing/codestream_reader.h"

namespace vog {
namespace testing {

// Samples of a test image: smooth gradients with some noise, so that
// predictors, palettes and the tree all have work.
inline std::vector<uint16_t> MakeSamples(size_t xsize, size_t ysize, size_t channels, uint32_t bits,
                                  uint32_t seed) {
  std::mt19937 rng(seed);
  const uint32_t max = (1u << bits) - 1;
  std::vector<uint16_t> samples(xsize * ysize * channels);
  for (size_t y = 0; y < ysize; ++y) {
    for (size_t x = 0; x < xsize; ++x) {
      for (size_t c = 0; c < channels; ++c) {
        const uint32_t v = static_cast<uint32_t>((x * (c + 1) * 3 + y * 2) * max / (3 * xsize + 2 * ysize + 1)) +
                           (rng() % 5);
        samples[(y * xsize + x) * channels + c] = static_cast<uint16_t>(std::min(v, max));
      }
    }
  }
  return samples;
}

inline std::vector<uint8_t> PackSamples(const std::vector<uint16_t>& samples, VogDataType type) {
  std::vector<uint8_t> bytes;
  for (uint16_t v : samples) {
    if (type == VOG_DATA_TYPE_UINT8) {
      bytes.push_back(static_cast<uint8_t>(v));
    } else {
      bytes.push_back(static_cast<uint8_t>(v));  // little endian
      bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  return bytes;
}

struct ImageSpec {
  uint32_t xsize = 64, ysize = 48;
  uint32_t colour_channels = 3;
  bool alpha = false;
  uint32_t bits = 8;
  VogDataType type = VOG_DATA_TYPE_UINT8;
  int effort = 7;
  bool container = false;
  VogEndianness endianness = VOG_ENDIAN_LITTLE;
  // Bytes of row alignment of the buffer (0: rows packed).
  size_t align = 0;
  // Half-float samples (with `bits` 16 and `type` f16).
  bool float_image = false;
  // The frame's bit depth follows the buffer type instead of the image's.
  bool from_pixel_format = false;
  // The expert options allowed (effort 11 among them).
  bool expert = false;
};

inline VogPixelFormat FormatOf(const ImageSpec& shape) {
  VogPixelFormat format = {};
  format.num_channels = shape.colour_channels + (shape.alpha ? 1 : 0);
  format.data_type = shape.type;
  format.endianness = shape.endianness;
  format.row_alignment = shape.align;
  return format;
}

// An encoder (on `manager`, or the heap) set up for a lossless image of
// `shape`, with frame settings.
struct LosslessEncoder {
  EncoderPtr enc;
  VogEncoderFrameSettings* settings = nullptr;
};

inline LosslessEncoder MakeLosslessEncoder(const ImageSpec& shape, VogBool animation = VOG_FALSE,
                                           const VogMemoryManager* manager = nullptr) {
  LosslessEncoder e;
  e.enc = NewEncoder(manager);
  VogBasicInfo info = BasicInfo(shape.xsize, shape.ysize);
  info.uses_stored_profile = VOG_TRUE;
  info.bits_per_sample = shape.bits;
  info.exponent_bits_per_sample = shape.float_image ? 5 : 0;
  info.num_color_channels = shape.colour_channels;
  if (shape.alpha) {
    info.num_extra_channels = 1;
    info.alpha_bits = shape.bits;
    info.alpha_exponent_bits = info.exponent_bits_per_sample;
  }
  if (animation) {
    info.have_animation = VOG_TRUE;
    info.animation.tps_numerator = 10;
    info.animation.tps_denominator = 1;
  }
  EXPECT_EQ(VogEncoderSetBasicInfo(e.enc.get(), &info), VOG_ENCODER_SUCCESS);
  if (shape.container) {
    EXPECT_EQ(VogEncoderUseContainer(e.enc.get(), VOG_TRUE), VOG_ENCODER_SUCCESS);
  }
  if (shape.expert) VogEncoderAllowExpertOptions(e.enc.get());
  e.settings = VogEncoderFrameSettingsCreate(e.enc.get(), nullptr);
  EXPECT_NE(e.settings, nullptr);
  EXPECT_EQ(VogEncoderSetFrameLossless(e.settings, VOG_TRUE), VOG_ENCODER_SUCCESS);
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(e.settings, VOG_OPTION_EFFORT, shape.effort),
            VOG_ENCODER_SUCCESS);
  if (!shape.from_pixel_format && shape.bits % 8 != 0) {
    // The samples use the image's bit depth, not the buffer type's range.
    VogBitDepth depth = {VOG_BIT_DEPTH_FROM_CODESTREAM, 0, 0};
    EXPECT_EQ(VogEncoderSetFrameBitDepth(e.settings, &depth), VOG_ENCODER_SUCCESS);
  }
  return e;
}

// Encodes one frame of `samples` and returns the file.
inline std::vector<uint8_t> EncodeOneFrame(const ImageSpec& shape, const std::vector<uint16_t>& samples) {
  LosslessEncoder e = MakeLosslessEncoder(shape);
  const VogPixelFormat format = FormatOf(shape);
  const std::vector<uint8_t> bytes = PackSamples(samples, shape.type);
  EXPECT_EQ(VogEncoderAddImageFrame(e.settings, &format, bytes.data(), bytes.size()),
            VOG_ENCODER_SUCCESS);
  VogEncoderCloseInput(e.enc.get());
  std::vector<uint8_t> file;
  EXPECT_EQ(PullAll(e.enc.get(), &file), VOG_ENCODER_SUCCESS);
  return file;
}

// The decoded samples of frame `index` against the interleaved input.
inline void ExpectSamples(const DecodedCodestream& decoded, size_t index,
                   const std::vector<uint16_t>& samples, size_t channels) {
  ASSERT_LT(index, decoded.frames.size());
  const ModularImage& image = decoded.frames[index].image;
  ASSERT_EQ(image.channels.size(), channels);
  for (size_t c = 0; c < channels; ++c) {
    const ModularChannel& channel = image.channels[c];
    for (size_t y = 0; y < channel.h; ++y) {
      for (size_t x = 0; x < channel.w; ++x) {
        ASSERT_EQ(channel.Row(y)[x], samples[(y * channel.w + x) * channels + c])
            << "channel " << c << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_LOSSLESS_ENCODE_HELPERS_H_
