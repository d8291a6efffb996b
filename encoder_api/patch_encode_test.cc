// SPDX-License-Identifier: BSD-3-Clause
// Patches through the public interface: repeated glyphs on a flat
// background are coded once in a reference frame and added back by the
// decoder (a smaller file, exact on the lossless path, as close on the
// lossy one), small dots become patches at the larger distances, and
// photos get none. Whether a file holds patches is read from the encoder's
// statistics, whose patch layer counts the reference frame and the patch
// dictionary.
#include <vog/encode.h>
#include <vog/encoder_stats.h>

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/lossy_encode_helpers.h"
#include "testing/pam_file.h"
#include "testing/read_file.h"
#include "testing/screenshot_pictures.h"

namespace vog {
namespace testing {
namespace {

struct Coding {
  const char* name;
  bool lossless;
  float distance;
  int effort;
  // (option id, value), set after the effort.
  std::vector<std::pair<int32_t, int64_t>> options;
};

struct Result {
  std::vector<uint8_t> file;
  uint64_t patch_bits = 0;
};

// Encodes interleaved 8-bit sRGB samples (grey, RGB or RGBA).
// With `debug_labels`, the labels of the debug images the encoder gives.
Result Encode(const std::vector<uint8_t>& pixels, uint32_t xsize, uint32_t ysize,
              uint32_t channels, const Coding& coding,
              std::vector<std::string>* debug_labels = nullptr) {
  Result result;
  EncoderPtr enc = NewEncoder();
  VogBasicInfo info;
  VogEncoderInitBasicInfo(&info);
  info.xsize = xsize;
  info.ysize = ysize;
  info.bits_per_sample = 8;
  info.num_color_channels = channels == 1 ? 1 : 3;
  info.uses_stored_profile = coding.lossless ? VOG_TRUE : VOG_FALSE;
  if (channels == 4) {
    info.num_extra_channels = 1;
    info.alpha_bits = 8;
  }
  EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogColorEncoding colour;
  VogColorEncodingSetToSRGB(&colour, channels == 1 ? VOG_TRUE : VOG_FALSE);
  EXPECT_EQ(VogEncoderSetColorEncoding(enc.get(), &colour), VOG_ENCODER_SUCCESS);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  if (debug_labels != nullptr) {
    VogEncoderSetDebugImageCallback(
        settings,
        [](void* opaque, const char* label, size_t xsize, size_t ysize, const VogColorEncoding*,
           const uint16_t* pixels) {
          EXPECT_GT(xsize * ysize, 0u);
          EXPECT_NE(pixels, nullptr);
          static_cast<std::vector<std::string>*>(opaque)->push_back(label);
        },
        debug_labels);
  }
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, coding.effort),
            VOG_ENCODER_SUCCESS);
  if (coding.lossless) {
    EXPECT_EQ(VogEncoderSetFrameLossless(settings, VOG_TRUE), VOG_ENCODER_SUCCESS);
  } else {
    EXPECT_EQ(VogEncoderSetFrameDistance(settings, coding.distance), VOG_ENCODER_SUCCESS);
  }
  for (const auto& [id, value] : coding.options) {
    EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, static_cast<VogEncoderOptionId>(id),
                                               value),
              VOG_ENCODER_SUCCESS);
  }
  VogEncoderStats* stats = VogEncoderStatsCreate();
  VogEncoderCollectStats(settings, stats);
  const VogPixelFormat format = {channels, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  EXPECT_EQ(VogEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()),
            VOG_ENCODER_SUCCESS)
      << VogEncoderGetError(enc.get());
  VogEncoderCloseInput(enc.get());
  EXPECT_EQ(PullAll(enc.get(), &result.file), VOG_ENCODER_SUCCESS) << VogEncoderGetError(enc.get());
  result.patch_bits = VogEncoderStatsGet(stats, VOG_ENCODER_STATS_LAYER_2_BITS);
  VogEncoderStatsDestroy(stats);
  return result;
}

// Text of `letters` glyphs in dark blue on off-white, from the patch
// search's own screenshot (whose Y plane tells ink from paper).
std::vector<uint8_t> ScreenshotPixels(uint32_t xsize, uint32_t ysize, uint32_t channels,
                                      size_t letters) {
  const ThreePlaneImage text = ScreenshotPicture(xsize, ysize, 3, letters);
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < ysize; ++y) {
    for (uint32_t x = 0; x < xsize; ++x) {
      const bool ink = text.Row<float>(1, y)[x] == kInk[1];
      const uint8_t rgb[3] = {static_cast<uint8_t>(ink ? 30 : 250),
                              static_cast<uint8_t>(ink ? 40 : 248),
                              static_cast<uint8_t>(ink ? 110 : 240)};
      out.insert(out.end(), rgb, rgb + (channels == 1 ? 1 : 3));
      if (channels == 4) out.push_back(static_cast<uint8_t>(255 - (x + y) % 7));
    }
  }
  return out;
}

// Bright round dots (deviation 0.8 pixels) every 16 pixels on a ramp that
// rises by one level per pixel, so that no 4 × 4 cell is flat.
std::vector<uint8_t> DotPixels(uint32_t xsize, uint32_t ysize) {
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < ysize; ++y) {
    for (uint32_t x = 0; x < xsize; ++x) {
      float bump = 0.0f;
      for (uint32_t dy = 8; dy < ysize; dy += 16) {
        for (uint32_t dx = 8; dx < xsize; dx += 16) {
          const float r2 = (float(x) - dx) * (float(x) - dx) + (float(y) - dy) * (float(y) - dy);
          bump += 150.0f * expf(-r2 / (2 * 0.8f * 0.8f));
        }
      }
      const float base = 40.0f + x + 0.5f * y;
      for (int c = 0; c < 3; ++c) {
        const float v = base + (c == 2 ? 10.0f : 0.0f) + bump;
        out.push_back(static_cast<uint8_t>(v > 255.0f ? 255.0f : v + 0.5f));
      }
    }
  }
  return out;
}

TEST(PatchEncodeTest, ScreenshotGetsPatches) {
  // The lossless coder alone does well on a small screenshot: its picture
  // is larger and has more letters.
  const Coding codings[] = {
      {"lossless", true, 0.0f, 7, {}},
      {"lossy", false, 1.0f, 7, {}},
      {"lossy modular", false, 1.0f, 7, {{VOG_OPTION_MODULAR, 1}}},
  };
  for (const uint32_t channels : {1u, 3u, 4u}) {
    for (const Coding& coding : codings) {
      SCOPED_TRACE(::testing::Message() << coding.name << ", " << channels << " channels");
      const uint32_t kXsize = coding.lossless ? 256 : 160, kYsize = coding.lossless ? 128 : 80;
      const std::vector<uint8_t> pixels =
          ScreenshotPixels(kXsize, kYsize, channels, coding.lossless ? 24 : 12);
      const Result on = Encode(pixels, kXsize, kYsize, channels, coding);
      Coding without = coding;
      without.options.push_back({VOG_OPTION_PATCHES, 0});
      const Result off = Encode(pixels, kXsize, kYsize, channels, without);
      EXPECT_GT(on.patch_bits, 0u);
      EXPECT_EQ(off.patch_bits, 0u);
      EXPECT_LT(on.file.size(), off.file.size());
      const std::vector<uint8_t> decoded = DecodeToBytes(on.file, channels);
      ASSERT_EQ(decoded.size(), pixels.size());
      if (coding.lossless) {
        EXPECT_EQ(decoded, pixels);
      } else {
        // As close as the file without patches, give or take a little.
        const std::vector<uint8_t> plain = DecodeToBytes(off.file, channels);
        const size_t colour = channels == 1 ? 1 : 3;
        const double psnr_on = Psnr(pixels, decoded, channels, colour);
        const double psnr_off = Psnr(pixels, plain, channels, colour);
        EXPECT_GT(psnr_on, psnr_off - 1.0);
        EXPECT_GT(psnr_on, 30.0);
        if (channels == 4) {
          for (size_t i = 3; i < pixels.size(); i += 4) ASSERT_EQ(decoded[i], pixels[i]) << i;
        }
      }
    }
  }
}

TEST(PatchEncodeTest, PatchSearchSendsItsDebugImages) {
  const std::vector<uint8_t> pixels = ScreenshotPixels(160, 80, 3, 12);
  std::vector<std::string> labels;
  const Result result = Encode(pixels, 160, 80, 3, {"lossy", false, 1.0f, 7, {}}, &labels);
  EXPECT_GT(result.patch_bits, 0u);
  for (const char* label : {"screenshot_like", "background", "patch_reference"}) {
    EXPECT_NE(std::find(labels.begin(), labels.end(), label), labels.end()) << label;
  }
}

TEST(PatchEncodeTest, PatchSearchFollowsTheOptionAndEffort) {
  constexpr uint32_t kXsize = 128, kYsize = 64;
  const std::vector<uint8_t> pixels = ScreenshotPixels(kXsize, kYsize, 3, 8);
  struct Case {
    Coding coding;
    bool patches;
  };
  const Case cases[] = {
      // The lossy path searches from effort 7 on, the lossless one from 5.
      {{"lossy effort 6", false, 1.0f, 6, {}}, false},
      {{"lossless effort 4", true, 0.0f, 4, {}}, false},
      {{"lossless effort 5", true, 0.0f, 5, {}}, true},
      {{"lossy effort 3, forced", false, 1.0f, 3, {{VOG_OPTION_PATCHES, 1}}}, true},
      {{"lossy effort 9, off", false, 1.0f, 9, {{VOG_OPTION_PATCHES, 0}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coding.name);
    const Result result = Encode(pixels, kXsize, kYsize, 3, c.coding);
    EXPECT_EQ(result.patch_bits > 0, c.patches);
    EXPECT_EQ(DecodeToBytes(result.file, 3).size(), pixels.size());
  }
}

TEST(PatchEncodeTest, SmallDotsBecomePatchesAtLargeDistances) {
  constexpr uint32_t kXsize = 64, kYsize = 64;
  const std::vector<uint8_t> pixels = DotPixels(kXsize, kYsize);
  const Result dots = Encode(pixels, kXsize, kYsize, 3, {"dots", false, 3.0f, 7, {}});
  EXPECT_GT(dots.patch_bits, 0u);
  const std::vector<uint8_t> decoded = DecodeToBytes(dots.file, 3);
  ASSERT_EQ(decoded.size(), pixels.size());
  const Result plain =
      Encode(pixels, kXsize, kYsize, 3, {"no dots", false, 3.0f, 7, {{VOG_OPTION_DOTS, 0}}});
  EXPECT_EQ(plain.patch_bits, 0u);
  EXPECT_GT(Psnr(pixels, decoded, 3, 3), Psnr(pixels, DecodeToBytes(plain.file, 3), 3, 3) - 1.0);
  // Below distance 3 the automatic option finds none.
  EXPECT_EQ(Encode(pixels, kXsize, kYsize, 3, {"close", false, 2.5f, 7, {}}).patch_bits, 0u);
}

// Glyphs cut off by the frame's edges: a row of them whose last rows lie
// below the bottom edge, over a row of whole ones when the frame is tall
// enough, the last glyph of each row cut by the right edge. Flat paper
// between them, so that the search runs.
std::vector<uint8_t> EdgeGlyphPixels(uint32_t xsize, uint32_t ysize) {
  const std::vector<Glyph> glyphs = RandomGlyphs(3, 7);
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < ysize; ++y) {
    for (uint32_t x = 0; x < xsize; ++x) out.insert(out.end(), {250, 248, 240});
  }
  const auto draw = [&](const Glyph& glyph, int64_t x0, int64_t y0) {
    for (size_t gy = 0; gy < glyph.size(); ++gy) {
      for (size_t gx = 0; gx < glyph[gy].size(); ++gx) {
        const int64_t x = x0 + static_cast<int64_t>(gx), y = y0 + static_cast<int64_t>(gy);
        if (glyph[gy][gx] != '#' || x < 0 || y < 0 || x >= xsize || y >= ysize) continue;
        uint8_t* p = &out[(static_cast<size_t>(y) * xsize + static_cast<size_t>(x)) * 3];
        p[0] = 30, p[1] = 40, p[2] = 110;
      }
    }
  };
  std::vector<int64_t> rows = {static_cast<int64_t>(ysize) - 4};
  if (ysize >= 16) rows.push_back(1);
  for (const int64_t y0 : rows) {
    size_t k = 0;
    int64_t x0 = 2;
    for (; x0 + 12 <= static_cast<int64_t>(xsize); x0 += 12) draw(glyphs[k++ % 3], x0, y0);
    draw(glyphs[0], static_cast<int64_t>(xsize) - 3, y0);
  }
  return out;
}

// Patches lie inside the frame in both directions, whatever the frame's
// size: the planes are padded to whole blocks, and a search over the
// padding placed copies of glyphs cut by the edge where a decoder refuses
// them (a modular frame takes patches only inside its own pixels).
TEST(PatchEncodeTest, PatchesStayInsideTheFrame) {
  // A picture on which the search once went past the bottom edge.
  PamPicture fixture;
  ASSERT_TRUE(ReadPamFile(FixturePath("patch_outside_164x6_rgba.pam"), &fixture));
  ASSERT_EQ(fixture.channels, 4u);
  for (const int effort : {5, 7, 9}) {
    SCOPED_TRACE(effort);
    const Result result = Encode(fixture.samples, fixture.xsize, fixture.ysize, 4,
                                 {"lossless", true, 0.0f, effort, {}});
    EXPECT_EQ(DecodeToBytes(result.file, 4), fixture.samples);
  }
  struct Size {
    uint32_t xsize, ysize;
  };
  const Size sizes[] = {{164, 6}, {100, 13}, {64, 22}, {90, 30}, {61, 16}, {235, 1}, {77, 40}};
  const Coding codings[] = {
      {"lossless", true, 0.0f, 7, {}},
      {"lossless effort 5", true, 0.0f, 5, {}},
      {"lossy modular", false, 1.0f, 7, {{VOG_OPTION_MODULAR, 1}}},
      {"lossy", false, 1.0f, 7, {{VOG_OPTION_PATCHES, 1}}},
  };
  uint64_t with_patches = 0;
  for (const Size& size : sizes) {
    const std::vector<uint8_t> pixels = EdgeGlyphPixels(size.xsize, size.ysize);
    for (const Coding& coding : codings) {
      SCOPED_TRACE(::testing::Message() << coding.name << ", " << size.xsize << " x "
                                        << size.ysize);
      const Result result = Encode(pixels, size.xsize, size.ysize, 3, coding);
      with_patches += result.patch_bits > 0 ? 1 : 0;
      const std::vector<uint8_t> decoded = DecodeToBytes(result.file, 3);
      ASSERT_EQ(decoded.size(), pixels.size());
      if (coding.lossless) {
        EXPECT_EQ(decoded, pixels);
      }
    }
  }
  // The glyphs cut off are found: most of these files hold patches.
  EXPECT_GT(with_patches, std::size(sizes) * std::size(codings) / 2);
}

TEST(PatchEncodeTest, PhotosGetNoPatches) {
  constexpr uint32_t kXsize = 96, kYsize = 64;
  const std::vector<uint8_t> pixels = MakePicture(Picture::kPhoto, kXsize, kYsize, 3);
  const Coding codings[] = {
      {"lossless", true, 0.0f, 7, {}},
      {"lossy", false, 1.0f, 7, {}},
      {"lossy, dots searched", false, 4.0f, 7, {}},
  };
  for (const Coding& coding : codings) {
    SCOPED_TRACE(coding.name);
    EXPECT_EQ(Encode(pixels, kXsize, kYsize, 3, coding).patch_bits, 0u);
  }
}

}  // namespace
}  // namespace testing
}  // namespace vog
