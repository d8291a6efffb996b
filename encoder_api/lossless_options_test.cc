// SPDX-License-Identifier: BSD-3-Clause
// Frame options on lossless frames, through the public functions: those
// that would make the frame decode to other samples are refused, in either
// order of the calls, while their defaults and automatic values keep the
// frame exact; and asking for faster decoding keeps a lossless file near
// its size without that request.
#include <vog/encode.h>

#include <math.h>
#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "encoder_api/encoder_test_helpers.h"
#include "testing/pixel_decode.h"

namespace vog {
namespace testing {
namespace {

constexpr uint32_t kXsize = 40, kYsize = 24;

// An RGBA picture with detail in every channel, so that any smoothing,
// noise or resampling shows in the decoded samples.
std::vector<uint8_t> DetailedPicture() {
  std::vector<uint8_t> out(size_t{kXsize} * kYsize * 4);
  for (uint32_t y = 0; y < kYsize; ++y) {
    for (uint32_t x = 0; x < kXsize; ++x) {
      for (uint32_t c = 0; c < 4; ++c) {
        out[(size_t{y} * kXsize + x) * 4 + c] =
            static_cast<uint8_t>((x * 37 + y * 11 + c * 61 + (x * y) % 13 * 9) & 255);
      }
    }
  }
  return out;
}

struct Option {
  const char* name;
  bool is_float;
  int32_t id;
  double value;
};

VogEncoderStatus SetOption(VogEncoderFrameSettings* settings, const Option& option) {
  if (option.is_float) {
    return VogEncoderFrameSettingsSetFloatOption(settings, option.id,
                                                 static_cast<float>(option.value));
  }
  return VogEncoderFrameSettingsSetOption(settings, option.id,
                                          static_cast<int64_t>(option.value));
}

// An encoder of the RGBA picture in its own colours, with frame settings.
struct Session {
  EncoderPtr enc = NewEncoder();
  VogEncoderFrameSettings* settings = nullptr;

  Session() {
    VogBasicInfo info = BasicInfo(kXsize, kYsize);
    info.uses_stored_profile = VOG_TRUE;
    info.num_extra_channels = 1;
    info.alpha_bits = 8;
    EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
    settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  }

  VogEncoderStatus AddPicture(const std::vector<uint8_t>& pixels) {
    const VogPixelFormat format = {4, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
    return VogEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size());
  }

  // Encodes the queued frame and decodes it back to RGBA bytes.
  std::vector<uint8_t> EncodeAndDecode() {
    VogEncoderCloseInput(enc.get());
    std::vector<uint8_t> file;
    EXPECT_EQ(PullAll(enc.get(), &file), VOG_ENCODER_SUCCESS);
    PixelDecodeOptions options;
    options.format = {4, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
    const PixelDecodeResult result = DecodePixels(file, options);
    EXPECT_EQ(result.events.back(), VOG_DECODER_OK);
    if (result.frames.size() != 1) return {};
    return result.frames[0].pixels;
  }
};

// Each of these gives a lossless frame other samples: the smoothing and
// edge-preserving filters change them, noise is added to them, and a
// resampled frame is coded at a smaller size.
const Option kChangesSamples[] = {
    {"gaborish forced on", false, VOG_OPTION_GABORISH, 1},
    {"one edge-preserving pass", false, VOG_OPTION_EPF, 1},
    {"two edge-preserving passes", false, VOG_OPTION_EPF, 2},
    {"three edge-preserving passes", false, VOG_OPTION_EPF, 3},
    {"photon noise", true, VOG_OPTION_PHOTON_NOISE, 400},
    {"resampling 2", false, VOG_OPTION_RESAMPLING, 2},
    {"resampling 4", false, VOG_OPTION_RESAMPLING, 4},
    {"resampling 8", false, VOG_OPTION_RESAMPLING, 8},
    {"extra-channel resampling 2", false, VOG_OPTION_EXTRA_CHANNEL_RESAMPLING, 2},
    {"extra-channel resampling 8", false, VOG_OPTION_EXTRA_CHANNEL_RESAMPLING, 8},
};

TEST(LosslessOptionsTest, OptionsThatChangeTheSamplesAreRefused) {
  const std::vector<uint8_t> pixels = DetailedPicture();
  for (const Option& option : kChangesSamples) {
    SCOPED_TRACE(option.name);
    {
      // Option first: the settings take it, and lossless after it; the
      // combination is refused when the frame is added.
      Session s;
      EXPECT_EQ(SetOption(s.settings, option), VOG_ENCODER_SUCCESS);
      EXPECT_EQ(VogEncoderSetFrameLossless(s.settings, VOG_TRUE), VOG_ENCODER_SUCCESS);
      EXPECT_EQ(s.AddPicture(pixels), VOG_ENCODER_ERROR);
      EXPECT_EQ(VogEncoderGetError(s.enc.get()), VOG_ENCODER_ERROR_API_USAGE);
    }
    {
      // Lossless first: the option's setter refuses and keeps the settings
      // as they were, so the frame then comes back exactly.
      Session s;
      ASSERT_EQ(VogEncoderSetFrameLossless(s.settings, VOG_TRUE), VOG_ENCODER_SUCCESS);
      EXPECT_EQ(SetOption(s.settings, option), VOG_ENCODER_ERROR);
      EXPECT_EQ(VogEncoderGetError(s.enc.get()), VOG_ENCODER_ERROR_API_USAGE);
      ASSERT_EQ(s.AddPicture(pixels), VOG_ENCODER_SUCCESS);
      EXPECT_EQ(s.EncodeAndDecode(), pixels);
    }
  }
}

TEST(LosslessOptionsTest, DefaultsAndAutomaticValuesKeepTheFrameExact) {
  // The defaults and -1 (the encoder's choice) of the options above, and
  // their "off" values: none is refused, in either order, and the frame
  // decodes to its samples.
  const Option kKeepsSamples[] = {
      {"gaborish automatic", false, VOG_OPTION_GABORISH, -1},
      {"gaborish off", false, VOG_OPTION_GABORISH, 0},
      {"edge-preserving filter automatic", false, VOG_OPTION_EPF, -1},
      {"edge-preserving filter off", false, VOG_OPTION_EPF, 0},
      {"no photon noise", true, VOG_OPTION_PHOTON_NOISE, 0},
      {"resampling automatic", false, VOG_OPTION_RESAMPLING, -1},
      {"resampling 1", false, VOG_OPTION_RESAMPLING, 1},
      {"extra-channel resampling automatic", false, VOG_OPTION_EXTRA_CHANNEL_RESAMPLING, -1},
      {"extra-channel resampling 1", false, VOG_OPTION_EXTRA_CHANNEL_RESAMPLING, 1},
      {"noise on (modular frames take none)", false, VOG_OPTION_NOISE, 1},
  };
  const std::vector<uint8_t> pixels = DetailedPicture();
  for (const Option& option : kKeepsSamples) {
    for (bool lossless_first : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << option.name << (lossless_first ? ", lossless first" : ""));
      Session s;
      if (lossless_first) {
        ASSERT_EQ(VogEncoderSetFrameLossless(s.settings, VOG_TRUE), VOG_ENCODER_SUCCESS);
      }
      EXPECT_EQ(SetOption(s.settings, option), VOG_ENCODER_SUCCESS);
      if (!lossless_first) {
        ASSERT_EQ(VogEncoderSetFrameLossless(s.settings, VOG_TRUE), VOG_ENCODER_SUCCESS);
      }
      ASSERT_EQ(s.AddPicture(pixels), VOG_ENCODER_SUCCESS);
      EXPECT_EQ(s.EncodeAndDecode(), pixels);
    }
  }
}

TEST(LosslessOptionsTest, InputAlreadyDownsampledMayBeResampled) {
  // The caller's small picture is coded as it is and enlarged by the
  // decoder, as the caller asked: neither order refuses it.
  for (bool lossless_first : {false, true}) {
    SCOPED_TRACE(lossless_first ? "lossless first" : "options first");
    Session s;
    if (lossless_first) {
      ASSERT_EQ(VogEncoderSetFrameLossless(s.settings, VOG_TRUE), VOG_ENCODER_SUCCESS);
    }
    ASSERT_EQ(VogEncoderFrameSettingsSetOption(s.settings, VOG_OPTION_ALREADY_DOWNSAMPLED, 1),
              VOG_ENCODER_SUCCESS);
    EXPECT_EQ(VogEncoderFrameSettingsSetOption(s.settings, VOG_OPTION_RESAMPLING, 2),
              VOG_ENCODER_SUCCESS);
    if (!lossless_first) {
      ASSERT_EQ(VogEncoderSetFrameLossless(s.settings, VOG_TRUE), VOG_ENCODER_SUCCESS);
    }
    // The buffer holds the half-size picture (at least that many bytes).
    EXPECT_EQ(s.AddPicture(DetailedPicture()), VOG_ENCODER_SUCCESS);
    EXPECT_EQ(s.EncodeAndDecode().size(), size_t{kXsize} * kYsize * 4);
  }
}

// Size of the lossless file of `pixels` (xsize × ysize RGB) at `effort`
// and decoding speed `speed`.
size_t LosslessFileSize(const std::vector<uint8_t>& pixels, uint32_t xsize, uint32_t ysize,
                        int effort, int speed) {
  EncoderPtr enc = NewEncoder();
  VogBasicInfo info = BasicInfo(xsize, ysize);
  info.uses_stored_profile = VOG_TRUE;
  EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  EXPECT_EQ(VogEncoderSetFrameLossless(settings, VOG_TRUE), VOG_ENCODER_SUCCESS);
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, effort),
            VOG_ENCODER_SUCCESS);
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_DECODING_SPEED, speed),
            VOG_ENCODER_SUCCESS);
  const VogPixelFormat format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  EXPECT_EQ(VogEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()),
            VOG_ENCODER_SUCCESS);
  VogEncoderCloseInput(enc.get());
  std::vector<uint8_t> file;
  EXPECT_EQ(PullAll(enc.get(), &file), VOG_ENCODER_SUCCESS);
  return file.size();
}

TEST(LosslessOptionsTest, DecodingSpeedKeepsTheFileNearItsDefaultSize) {
  // Smooth waves, which a learned tree with good predictors codes in far
  // fewer bytes than the raw samples.
  constexpr uint32_t xsize = 128, ysize = 96;
  std::vector<uint8_t> pixels(size_t{xsize} * ysize * 3);
  for (uint32_t y = 0; y < ysize; ++y) {
    for (uint32_t x = 0; x < xsize; ++x) {
      for (uint32_t c = 0; c < 3; ++c) {
        pixels[(size_t{y} * xsize + x) * 3 + c] =
            static_cast<uint8_t>(128 + 100 * sin(x * 0.05 * (c + 1)) * cos(y * 0.03));
      }
    }
  }
  for (int effort : {4, 7}) {
    const size_t plain = LosslessFileSize(pixels, xsize, ysize, effort, 0);
    for (int speed = 1; speed <= 4; ++speed) {
      SCOPED_TRACE(::testing::Message() << "effort " << effort << ", decoding speed " << speed);
      const size_t size = LosslessFileSize(pixels, xsize, ysize, effort, speed);
      // Speeds 1 to 3 restrict the tree and the predictors it learns; 4
      // takes the zero predictor without a tree, which costs more but stays
      // below the raw samples. Read as a request for squeeze, the default
      // of that option had given speeds 1 and 2 a one-leaf tree with the
      // zero predictor: several times the plain file's size.
      if (speed <= 3) {
        EXPECT_LE(size, plain * 2);
      }
      EXPECT_LT(size, pixels.size());
    }
  }
}

}  // namespace
}  // namespace testing
}  // namespace vog
