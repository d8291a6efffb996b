// SPDX-License-Identifier: BSD-3-Clause
// Layouts of lossy (VarDCT) frames through the public interface: grey and
// colour, alpha and other extra channels (lossless and lossy), resampling,
// progressive passes, the restoration filters, centre-first group order,
// animation and a container with metadata. Every file decodes through our
// decoder close to its input, and lossless extra channels come back exact.
#include <vog/encode.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/lossy_encode_helpers.h"

namespace vog {
namespace testing {
namespace {

constexpr uint32_t kXsize = 300, kYsize = 150;

struct Layout {
  const char* name;
  // 1 grey, 2 grey + alpha, 3 colour, 4 colour + alpha (interleaved).
  uint32_t channels = 3;
  std::vector<std::pair<int32_t, int64_t>> options;
  // Distance of the interleaved alpha channel; 0 is lossless.
  float alpha_distance = 0.0f;
  // A depth channel of 16 bits in a buffer of its own, coded losslessly.
  bool depth = false;
  uint32_t frames = 1;
  bool container = false;
  // The image keeps its own colours (no XYB): VarDCT or modular in RGB.
  bool original_profile = false;
  float distance = 1.0f;
  // Least colour PSNR of every decoded frame.
  double min_psnr = 33;
};

std::vector<uint16_t> DepthSamples() {
  std::vector<uint16_t> depth(size_t{kXsize} * kYsize);
  for (size_t i = 0; i < depth.size(); ++i) {
    depth[i] = static_cast<uint16_t>(((i % kXsize) * 211 + (i / kXsize) * 97) & 0xFFFF);
  }
  return depth;
}

// The pixels of frame `f`: the photo, shifted by f pixels so that frames
// differ.
std::vector<uint8_t> FramePixels(uint32_t channels, uint32_t f) {
  const std::vector<uint8_t> wide = MakePicture(Picture::kPhoto, kXsize + 8, kYsize, channels);
  std::vector<uint8_t> out(size_t{kXsize} * kYsize * channels);
  for (uint32_t y = 0; y < kYsize; ++y) {
    memcpy(&out[size_t{y} * kXsize * channels], &wide[(size_t{y} * (kXsize + 8) + f) * channels],
           size_t{kXsize} * channels);
  }
  return out;
}

std::vector<uint8_t> EncodeLayout(const Layout& layout) {
  EncoderPtr enc = NewEncoder();
  const bool grey = layout.channels <= 2;
  const bool alpha = layout.channels == 2 || layout.channels == 4;
  VogBasicInfo info = BasicInfo(kXsize, kYsize);
  info.num_color_channels = grey ? 1 : 3;
  info.num_extra_channels = (alpha ? 1 : 0) + (layout.depth ? 1 : 0);
  info.alpha_bits = alpha ? 8 : 0;
  info.uses_stored_profile = layout.original_profile ? VOG_TRUE : VOG_FALSE;
  if (layout.frames > 1) {
    info.have_animation = VOG_TRUE;
    info.animation.tps_numerator = 10;
    info.animation.tps_denominator = 1;
  }
  if (layout.container) {
    EXPECT_EQ(VogEncoderUseContainer(enc.get(), VOG_TRUE), VOG_ENCODER_SUCCESS);
    EXPECT_EQ(VogEncoderUseBoxes(enc.get()), VOG_ENCODER_SUCCESS);
  }
  EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  if (alpha) {
    VogExtraChannelInfo ec;
    VogEncoderInitExtraChannelInfo(VOG_EXTRA_CHANNEL_ALPHA, &ec);
    ec.bits_per_sample = 8;
    EXPECT_EQ(VogEncoderSetExtraChannelInfo(enc.get(), 0, &ec), VOG_ENCODER_SUCCESS);
  }
  if (layout.depth) {
    VogExtraChannelInfo ec;
    VogEncoderInitExtraChannelInfo(VOG_EXTRA_CHANNEL_DEPTH, &ec);
    ec.bits_per_sample = 16;
    EXPECT_EQ(VogEncoderSetExtraChannelInfo(enc.get(), alpha ? 1 : 0, &ec), VOG_ENCODER_SUCCESS);
  }
  VogColorEncoding colour;
  VogColorEncodingSetToSRGB(&colour, grey ? VOG_TRUE : VOG_FALSE);
  EXPECT_EQ(VogEncoderSetColorEncoding(enc.get(), &colour), VOG_ENCODER_SUCCESS);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  EXPECT_EQ(VogEncoderSetFrameDistance(settings, layout.distance), VOG_ENCODER_SUCCESS);
  if (alpha) {
    EXPECT_EQ(VogEncoderSetExtraChannelDistance(settings, 0, layout.alpha_distance),
              VOG_ENCODER_SUCCESS);
  }
  for (const auto& [id, value] : layout.options) {
    EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, id, value), VOG_ENCODER_SUCCESS) << id;
  }
  if (layout.container) {
    const uint8_t exif[] = {0, 0, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
    EXPECT_EQ(VogEncoderAddBox(enc.get(), "Exif", exif, sizeof(exif), VOG_FALSE),
              VOG_ENCODER_SUCCESS);
  }
  const VogPixelFormat format = {layout.channels, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  const std::vector<uint16_t> depth = DepthSamples();
  const VogPixelFormat depth_format = {1, VOG_DATA_TYPE_UINT16, VOG_ENDIAN_NATIVE, 0};
  for (uint32_t f = 0; f < layout.frames; ++f) {
    if (layout.frames > 1) {
      VogFrameHeader header;
      VogEncoderInitFrameHeader(&header);
      header.duration = 1 + f;
      EXPECT_EQ(VogEncoderSetFrameHeader(settings, &header), VOG_ENCODER_SUCCESS);
    }
    const std::vector<uint8_t> pixels = FramePixels(layout.channels, f);
    EXPECT_EQ(VogEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()),
              VOG_ENCODER_SUCCESS);
    if (layout.depth) {
      EXPECT_EQ(VogEncoderSetExtraChannelBuffer(settings, &depth_format, depth.data(),
                                                depth.size() * 2, alpha ? 1 : 0),
                VOG_ENCODER_SUCCESS);
    }
  }
  VogEncoderCloseInput(enc.get());
  std::vector<uint8_t> file;
  EXPECT_EQ(PullAll(enc.get(), &file), VOG_ENCODER_SUCCESS) << VogEncoderGetError(enc.get());
  return file;
}

class LossyLayoutTest : public ::testing::TestWithParam<Layout> {};

TEST_P(LossyLayoutTest, DecodesCloseToTheInput) {
  const Layout& layout = GetParam();
  const std::vector<uint8_t> file = EncodeLayout(layout);
  ASSERT_FALSE(file.empty());
  if (layout.container) {
    const std::string bytes(file.begin(), file.end());
    EXPECT_EQ(bytes.compare(4, 4, "JXL "), 0) << "a container file";
    EXPECT_NE(bytes.find("Exif"), std::string::npos) << "the metadata box is written";
  }
  PixelDecodeOptions options;
  options.format = {layout.channels, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  options.extra_buffers = layout.depth;
  options.extra_format = {1, VOG_DATA_TYPE_UINT16, VOG_ENDIAN_NATIVE, 0};
  const PixelDecodeResult result = DecodePixels(file, options);
  ASSERT_EQ(result.frames.size(), layout.frames);
  ASSERT_EQ(result.events.back(), VOG_DECODER_OK);
  const bool alpha = layout.channels == 2 || layout.channels == 4;
  const size_t colour = layout.channels <= 2 ? 1 : 3;
  for (uint32_t f = 0; f < layout.frames; ++f) {
    SCOPED_TRACE(f);
    const std::vector<uint8_t> pixels = FramePixels(layout.channels, f);
    const std::vector<uint8_t>& decoded = result.frames[f].pixels;
    EXPECT_GE(Psnr(pixels, decoded, layout.channels, colour), layout.min_psnr);
    if (layout.frames > 1) {
      EXPECT_EQ(result.frames[f].header.duration, 1 + f);
    }
    if (alpha) {
      int worst = 0;
      for (size_t i = layout.channels - 1; i < pixels.size(); i += layout.channels) {
        worst = std::max(worst, std::abs(int(pixels[i]) - int(decoded[i])));
      }
      // Lossless alpha is exact; lossy alpha stays close on a smooth ramp.
      EXPECT_LE(worst, layout.alpha_distance == 0 ? 0 : 6);
    }
    if (layout.depth) {
      const std::vector<uint8_t>& plane = result.frames[f].extra_channels.back();
      const std::vector<uint16_t> depth = DepthSamples();
      ASSERT_EQ(plane.size(), depth.size() * 2);
      EXPECT_EQ(memcmp(plane.data(), depth.data(), plane.size()), 0) << "lossless depth";
    }
  }
}

Layout Make(const char* name, std::vector<std::pair<int32_t, int64_t>> options = {},
            double min_psnr = 33) {
  Layout layout;
  layout.name = name;
  layout.options = std::move(options);
  layout.min_psnr = min_psnr;
  return layout;
}

std::vector<Layout> Layouts() {
  std::vector<Layout> all;
  all.push_back(Make("xyb_colour"));
  Layout grey = Make("grey");
  grey.channels = 1;
  all.push_back(grey);
  Layout grey_alpha = Make("grey_alpha");
  grey_alpha.channels = 2;
  all.push_back(grey_alpha);
  Layout alpha = Make("lossless_alpha");
  alpha.channels = 4;
  all.push_back(alpha);
  Layout lossy_alpha = Make("lossy_alpha");
  lossy_alpha.channels = 4;
  lossy_alpha.alpha_distance = 1.0f;
  all.push_back(lossy_alpha);
  Layout depth = Make("alpha_and_depth");
  depth.channels = 4;
  depth.depth = true;
  all.push_back(depth);
  // Half the resolution loses the texture: a lower bound.
  all.push_back(Make("resampling_2", {{VOG_OPTION_RESAMPLING, 2}}, 27));
  all.push_back(Make("two_passes", {{VOG_OPTION_TWO_PASS_AC, 1}}));
  all.push_back(Make("three_passes", {{VOG_OPTION_THREE_PASS_AC, 1}}));
  all.push_back(Make("three_passes_centre_first",
                     {{VOG_OPTION_THREE_PASS_AC, 1}, {VOG_OPTION_CENTRE_FIRST_GROUP_ORDER, 1}}));
  all.push_back(Make("gaborish_off", {{VOG_OPTION_GABORISH, 0}}));
  // The DC in a modular DC frame, or in a VarDCT DC frame with one of its
  // own; a grey image's DC frames still hold three channels.
  all.push_back(Make("progressive_dc_1", {{VOG_OPTION_PROGRESSIVE_DC, 1}}));
  all.push_back(Make("progressive_dc_2", {{VOG_OPTION_PROGRESSIVE_DC, 2}}));
  Layout grey_dc = Make("grey_progressive_dc_2", {{VOG_OPTION_PROGRESSIVE_DC, 2}});
  grey_dc.channels = 2;
  all.push_back(grey_dc);
  for (int64_t epf : {0, 1, 2, 3}) {
    static const char* const kNames[] = {"epf_0", "epf_1", "epf_2", "epf_3"};
    all.push_back(Make(kNames[epf], {{VOG_OPTION_EPF, epf}}));
  }
  all.push_back(Make("effort_2", {{VOG_OPTION_EFFORT, 2}}, 30));
  all.push_back(Make("effort_9_decoding_speed_4",
                     {{VOG_OPTION_EFFORT, 9}, {VOG_OPTION_DECODING_SPEED, 4}}));
  // Modular frames in XYB (the lossy tools hand the modular encoder the XYB
  // factors as DC weights) and, with the image's own colours, resampled by
  // the distance.
  all.push_back(Make("xyb_modular", {{VOG_OPTION_MODULAR, 1}}, 28));
  Layout rgb_modular = Make("rgb_modular_resampled_by_distance", {{VOG_OPTION_MODULAR, 1}}, 22);
  rgb_modular.original_profile = true;
  rgb_modular.distance = 22.0f;
  all.push_back(rgb_modular);
  // VarDCT of the image's own colours, with and without the perceptual
  // tools (then one quantization weight per channel). With them the tables
  // are those made for XYB, whose X steps are coarse for a red channel: a
  // lower bound.
  Layout rgb_vardct = Make("rgb_vardct", {}, 25);
  rgb_vardct.original_profile = true;
  all.push_back(rgb_vardct);
  Layout plain = Make("rgb_vardct_perceptual_tools_off", {{VOG_OPTION_PERCEPTUAL_TOOLS_OFF, 1}},
                      30);
  plain.original_profile = true;
  all.push_back(plain);
  Layout animation = Make("animation");
  animation.frames = 3;
  all.push_back(animation);
  Layout container = Make("container_with_exif");
  container.container = true;
  all.push_back(container);
  return all;
}

INSTANTIATE_TEST_SUITE_P(Layouts, LossyLayoutTest, ::testing::ValuesIn(Layouts()),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           return std::string(info.param.name);
                         });

// RGBA pixels whose left third is invisible (alpha 0) and holds stray
// colour.
std::vector<uint8_t> PartlyInvisible(uint32_t xsize, uint32_t ysize) {
  std::vector<uint8_t> pixels = MakePicture(Picture::kPhoto, xsize, ysize, 4);
  for (uint32_t y = 0; y < ysize; ++y) {
    for (uint32_t x = 0; x < xsize; ++x) {
      uint8_t* p = &pixels[(size_t{y} * xsize + x) * 4];
      p[3] = x < xsize / 3 ? 0 : 255;
      if (x < xsize / 3) p[0] = static_cast<uint8_t>(x * 37 + y * 11);
    }
  }
  return pixels;
}

std::vector<uint8_t> EncodeRgba(const std::vector<uint8_t>& pixels, uint32_t xsize,
                                uint32_t ysize, bool lossless, int64_t keep_invisible) {
  EncoderPtr enc = NewEncoder();
  VogBasicInfo info = BasicInfo(xsize, ysize);
  info.num_extra_channels = 1;
  info.alpha_bits = 8;
  info.uses_stored_profile = lossless ? VOG_TRUE : VOG_FALSE;
  EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogColorEncoding colour;
  VogColorEncodingSetToSRGB(&colour, VOG_FALSE);
  EXPECT_EQ(VogEncoderSetColorEncoding(enc.get(), &colour), VOG_ENCODER_SUCCESS);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  if (lossless) {
    EXPECT_EQ(VogEncoderSetFrameLossless(settings, VOG_TRUE), VOG_ENCODER_SUCCESS);
  }
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_KEEP_INVISIBLE, keep_invisible),
            VOG_ENCODER_SUCCESS);
  const VogPixelFormat format = {4, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  EXPECT_EQ(VogEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()),
            VOG_ENCODER_SUCCESS);
  VogEncoderCloseInput(enc.get());
  std::vector<uint8_t> file;
  EXPECT_EQ(PullAll(enc.get(), &file), VOG_ENCODER_SUCCESS);
  return file;
}

// Invisible pixels keep their colour in lossless frames unless the caller
// lets them go (then they are 0); lossy frames fill them from their
// neighbours unless the caller keeps them.
TEST(InvisiblePixelsTest, KeepInvisibleDecidesTheirColour) {
  const uint32_t xsize = 60, ysize = 20;
  const std::vector<uint8_t> pixels = PartlyInvisible(xsize, ysize);
  {
    const std::vector<uint8_t> kept = DecodeToBytes(EncodeRgba(pixels, xsize, ysize, true, -1), 4);
    EXPECT_EQ(kept, pixels) << "lossless keeps every pixel by default";
    const std::vector<uint8_t> dropped =
        DecodeToBytes(EncodeRgba(pixels, xsize, ysize, true, 0), 4);
    ASSERT_EQ(dropped.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); i += 4) {
      const bool invisible = pixels[i + 3] == 0;
      for (size_t c = 0; c < 4; ++c) {
        EXPECT_EQ(dropped[i + c], invisible && c < 3 ? 0 : pixels[i + c]) << i / 4;
      }
    }
  }
  {
    const std::vector<uint8_t> filled = EncodeRgba(pixels, xsize, ysize, false, -1);
    const std::vector<uint8_t> kept = EncodeRgba(pixels, xsize, ysize, false, 1);
    EXPECT_NE(filled, kept);
    // Filled, the stray colour costs less.
    EXPECT_LT(filled.size(), kept.size());
    for (const std::vector<uint8_t>* file : {&filled, &kept}) {
      const std::vector<uint8_t> decoded = DecodeToBytes(*file, 4);
      ASSERT_EQ(decoded.size(), pixels.size());
      // The visible part is close to its input either way.
      double sum = 0;
      size_t n = 0;
      for (size_t i = 0; i < pixels.size(); i += 4) {
        if (pixels[i + 3] == 0) continue;
        for (size_t c = 0; c < 3; ++c) {
          const double e = double(decoded[i + c]) - pixels[i + c];
          sum += e * e;
          ++n;
        }
      }
      EXPECT_GE(10 * log10(255.0 * 255.0 * n / sum), 30.0);
    }
  }
}

// With the input already at half the resolution the frame is coded as it
// is and the decoder upsamples it: the full-size image's 2 × 2 means come
// back close to the input.
TEST(AlreadyDownsampledTest, TheDecoderUpsamplesTheGivenPixels) {
  const uint32_t xsize = 120, ysize = 60;
  const std::vector<uint8_t> small = MakePicture(Picture::kPhoto, xsize / 2, ysize / 2, 3);
  EncoderPtr enc = NewEncoder();
  VogBasicInfo info = BasicInfo(xsize, ysize);
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogColorEncoding colour;
  VogColorEncodingSetToSRGB(&colour, VOG_FALSE);
  ASSERT_EQ(VogEncoderSetColorEncoding(enc.get(), &colour), VOG_ENCODER_SUCCESS);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  ASSERT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_RESAMPLING, 2),
            VOG_ENCODER_SUCCESS);
  ASSERT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_ALREADY_DOWNSAMPLED, 1),
            VOG_ENCODER_SUCCESS);
  const VogPixelFormat format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  ASSERT_EQ(VogEncoderAddImageFrame(settings, &format, small.data(), small.size()),
            VOG_ENCODER_SUCCESS);
  VogEncoderCloseInput(enc.get());
  std::vector<uint8_t> file;
  ASSERT_EQ(PullAll(enc.get(), &file), VOG_ENCODER_SUCCESS);
  const std::vector<uint8_t> decoded = DecodeToBytes(file, 3);
  ASSERT_EQ(decoded.size(), size_t{xsize} * ysize * 3);
  std::vector<uint8_t> means(small.size());
  for (uint32_t y = 0; y < ysize / 2; ++y) {
    for (uint32_t x = 0; x < xsize / 2; ++x) {
      for (size_t c = 0; c < 3; ++c) {
        int sum = 0;
        for (uint32_t dy = 0; dy < 2; ++dy) {
          for (uint32_t dx = 0; dx < 2; ++dx) {
            sum += decoded[((2 * y + dy) * size_t{xsize} + 2 * x + dx) * 3 + c];
          }
        }
        means[(size_t{y} * (xsize / 2) + x) * 3 + c] = static_cast<uint8_t>((sum + 2) / 4);
      }
    }
  }
  EXPECT_GE(Psnr(small, means, 3, 3), 30.0);
}

}  // namespace
}  // namespace testing
}  // namespace vog
