// SPDX-License-Identifier: BSD-3-Clause
// Debug-image dumps: labels, sizes, encodings and big-endian 16-bit samples
// as the callback receives them, the stretching of planes to grey levels
// (constant planes black, non-finite samples defined), XYB shown as linear
// sRGB, and failures that reach no callback.
#include "encode_lossy/debug_images.h"

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/allocator.h"
#include "encode_lossy/linear_to_xyb_rows.h"
#include "testing/counting_memory_manager.h"

namespace vog {
namespace {

struct Received {
  std::string label;
  size_t xsize = 0, ysize = 0;
  VogColorEncoding encoding = {};
  // The samples as the callback saw them, byte by byte.
  std::vector<uint8_t> bytes;

  // Sample i (pixel i / 3, channel i % 3) read big-endian.
  uint32_t Sample(size_t i) const { return bytes[2 * i] << 8 | bytes[2 * i + 1]; }
};

void Record(void* opaque, const char* label, size_t xsize, size_t ysize,
            const VogColorEncoding* color, const uint16_t* pixels) {
  auto* calls = static_cast<std::vector<Received>*>(opaque);
  Received r;
  r.label = label;
  r.xsize = xsize;
  r.ysize = ysize;
  r.encoding = *color;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pixels);
  if (xsize * ysize != 0) r.bytes.assign(bytes, bytes + xsize * ysize * 6);
  calls->push_back(r);
}

class DebugImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitMemoryManager(&memory_, nullptr).ok());
    target_.callback = Record;
    target_.opaque = &calls_;
  }

  ImagePlane FloatPlane(const std::vector<float>& values, size_t xsize) {
    ImagePlane plane = CreateFloatPlane(&memory_, xsize, values.size() / xsize).value();
    for (size_t i = 0; i < values.size(); ++i) plane.Row<float>(i / xsize)[i % xsize] = values[i];
    return plane;
  }

  ThreePlaneImage FloatImage(const std::vector<float>& values, size_t xsize) {
    ThreePlaneImage image;
    for (size_t c = 0; c < 3; ++c) image.Plane(c) = FloatPlane(values, xsize);
    return image;
  }

  VogMemoryManager memory_;
  DebugImageTarget target_;
  std::vector<Received> calls_;
};

// Samples × 65535, rounded to nearest even, clamped; NaN gives 0; each
// sample high byte first.
TEST_F(DebugImagesTest, FloatImagesArriveAsBigEndian16BitSamples) {
  ThreePlaneImage image = FloatImage({0.0f, 0.5f, 1.0f, 1.5f, -1.0f, NAN}, 3);
  // Plane 1 differs so that the interleaving shows.
  image.Plane(1).Row<float>(0)[0] = 0.25f;
  ASSERT_TRUE(DumpImage(target_, "background", image).ok());
  ASSERT_EQ(1u, calls_.size());
  const Received& r = calls_[0];
  EXPECT_EQ("background", r.label);
  EXPECT_EQ(3u, r.xsize);
  EXPECT_EQ(2u, r.ysize);
  EXPECT_EQ(VOG_COLOR_SPACE_RGB, r.encoding.color_space);
  EXPECT_EQ(VOG_TRANSFER_FUNCTION_SRGB, r.encoding.transfer_function);
  EXPECT_EQ(VOG_PRIMARIES_SRGB, r.encoding.primaries);
  ASSERT_EQ(36u, r.bytes.size());
  // Pixel 0: R = 0, G = 0.25 × 65535 = 16383.75 → 16384 = 0x4000, B = 0.
  EXPECT_EQ(0x00, r.bytes[0]);
  EXPECT_EQ(0x40, r.bytes[2]);
  EXPECT_EQ(0x00, r.bytes[3]);
  const uint32_t expected[6] = {0, 32768, 65535, 65535, 0, 0};
  for (size_t p = 0; p < 6; ++p) {
    EXPECT_EQ(expected[p], r.Sample(3 * p + 0)) << p;
    EXPECT_EQ(expected[p], r.Sample(3 * p + 2)) << p;
  }
  // 0.5 → 32767.5 → 32768: high byte 0x80 first.
  EXPECT_EQ(0x80, r.bytes[6]);
  EXPECT_EQ(0x00, r.bytes[7]);
}

// The labels the lossy tools use reach the callback with each dump's size
// and encoding.
TEST_F(DebugImagesTest, EachDumpReachesTheCallbackWithItsLabel) {
  const ThreePlaneImage image = FloatImage({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}, 4);
  const ImagePlane plane = FloatPlane({1, 2, 3, 4, 5, 6}, 2);
  ImagePlane bytes = CreateBytePlane(&memory_, 5, 1).value();
  for (size_t x = 0; x < 5; ++x) bytes.Row<uint8_t>(0)[x] = static_cast<uint8_t>(x);
  ThreePlaneImage byte_image = CreateThreePlaneImageOf(&memory_, 2, 2, 1).value();
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 2; ++y) memset(byte_image.Row<uint8_t>(c, y), 51, 2);
  }
  const ColourEncoding p3 = MakeColourEncodingPair(Primaries::kP3, TransferFunctionType::kSrgb)[0];

  ASSERT_TRUE(DumpBytePlane(target_, "screenshot_like", bytes).ok());
  ASSERT_TRUE(DumpBytePlane(target_, "is_background", bytes).ok());
  ASSERT_TRUE(DumpXybImage(target_, "background", image).ok());
  ASSERT_TRUE(DumpFloatPlane(target_, "ccs", plane).ok());
  ASSERT_TRUE(DumpImage(target_, "patch_reference", image).ok());
  ASSERT_TRUE(DumpImageWithEncoding(target_, "in_p3", p3, image).ok());
  ASSERT_TRUE(DumpIntImage(target_, "bytes", p3, byte_image).ok());

  struct Expected {
    const char* label;
    size_t xsize, ysize;
    VogTransferFunction transfer;
    VogPrimaries primaries;
  };
  const Expected expected[] = {
      {"screenshot_like", 5, 1, VOG_TRANSFER_FUNCTION_SRGB, VOG_PRIMARIES_SRGB},
      {"is_background", 5, 1, VOG_TRANSFER_FUNCTION_SRGB, VOG_PRIMARIES_SRGB},
      // XYB is shown in linear sRGB.
      {"background", 4, 2, VOG_TRANSFER_FUNCTION_LINEAR, VOG_PRIMARIES_SRGB},
      {"ccs", 2, 3, VOG_TRANSFER_FUNCTION_SRGB, VOG_PRIMARIES_SRGB},
      {"patch_reference", 4, 2, VOG_TRANSFER_FUNCTION_SRGB, VOG_PRIMARIES_SRGB},
      {"in_p3", 4, 2, VOG_TRANSFER_FUNCTION_SRGB, VOG_PRIMARIES_P3},
      {"bytes", 2, 2, VOG_TRANSFER_FUNCTION_SRGB, VOG_PRIMARIES_P3},
  };
  ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), calls_.size());
  for (size_t i = 0; i < calls_.size(); ++i) {
    SCOPED_TRACE(expected[i].label);
    EXPECT_EQ(expected[i].label, calls_[i].label);
    EXPECT_EQ(expected[i].xsize, calls_[i].xsize);
    EXPECT_EQ(expected[i].ysize, calls_[i].ysize);
    EXPECT_EQ(expected[i].transfer, calls_[i].encoding.transfer_function);
    EXPECT_EQ(expected[i].primaries, calls_[i].encoding.primaries);
    EXPECT_EQ(expected[i].xsize * expected[i].ysize * 6, calls_[i].bytes.size());
  }
  // Byte 51 is 51/255 = 0.2 → 13107.
  EXPECT_EQ(13107u, calls_[6].Sample(0));
}

// Levels: integer part of 255 (v − min) / (max − min), then 16 bits as
// level / 255 × 65535 = 257 × level. A constant plane is all black.
TEST_F(DebugImagesTest, PlanesStretchToGreyLevels) {
  struct Case {
    const char* name;
    std::vector<float> values;
    std::vector<uint32_t> levels;
  };
  const Case cases[] = {
      {"ramp", {-2.0f, 0.0f, 2.0f}, {0, 127, 255}},
      {"constant", {0.7f, 0.7f, 0.7f}, {0, 0, 0}},
      // The range is that of the finite samples: NaN and −∞ show as 0, +∞
      // as 255.
      {"non-finite", {NAN, -INFINITY, INFINITY, 1.0f, 3.0f}, {0, 0, 255, 0, 255}},
      // The difference of the extremes overflows float.
      {"extremes", {-3e38f, 0.0f, 3e38f}, {0, 127, 255}},
      {"only non-finite", {NAN, INFINITY}, {0, 0}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    calls_.clear();
    ASSERT_TRUE(
        DumpFloatPlane(target_, test.name, FloatPlane(test.values, test.values.size())).ok());
    ASSERT_EQ(1u, calls_.size());
    for (size_t i = 0; i < test.levels.size(); ++i) {
      for (size_t c = 0; c < 3; ++c)
        EXPECT_EQ(257 * test.levels[i], calls_[0].Sample(3 * i + c)) << i;
    }
  }
  struct ByteCase {
    std::vector<uint8_t> values;
    std::vector<uint32_t> levels;
  };
  const ByteCase byte_cases[] = {
      {{10, 20, 30}, {0, 127, 255}}, {{9, 9}, {0, 0}}, {{0, 255}, {0, 255}}};
  for (const ByteCase& test : byte_cases) {
    calls_.clear();
    ImagePlane plane = CreateBytePlane(&memory_, test.values.size(), 1).value();
    memcpy(plane.Row<uint8_t>(0), test.values.data(), test.values.size());
    ASSERT_TRUE(DumpBytePlane(target_, "bytes", plane).ok());
    ASSERT_EQ(1u, calls_.size());
    for (size_t i = 0; i < test.levels.size(); ++i) {
      EXPECT_EQ(257 * test.levels[i], calls_[0].Sample(3 * i)) << i;
    }
  }
}

// XYB of white and black, made by the forward rows, shows as white and
// black in linear sRGB.
TEST_F(DebugImagesTest, XybImagesShowInLinearSrgb) {
  std::vector<float> rgb[3] = {{1.0f, 0.0f, 0.5f}, {1.0f, 0.0f, 0.5f}, {1.0f, 0.0f, 0.5f}};
  PremultipliedAbsorbance p;
  ComputePremultipliedAbsorbance(255.0f, &p);
  LinearRgbToXybRow(p, rgb[0].data(), rgb[1].data(), rgb[2].data(), 3);
  ThreePlaneImage image;
  for (size_t c = 0; c < 3; ++c) image.Plane(c) = FloatPlane(rgb[c], 3);
  ASSERT_TRUE(DumpXybImage(target_, "xyb", image).ok());
  ASSERT_EQ(1u, calls_.size());
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(65535.0, calls_[0].Sample(c), 2.0);
    EXPECT_NEAR(0.0, calls_[0].Sample(3 + c), 2.0);
    EXPECT_NEAR(32768.0, calls_[0].Sample(6 + c), 2.0);
  }
}

TEST_F(DebugImagesTest, WithoutCallbackNothingHappens) {
  const DebugImageTarget none;
  const ThreePlaneImage image = FloatImage({0.5f}, 1);
  // Byte planes where float ones are expected would fail if looked at.
  ThreePlaneImage bytes = CreateThreePlaneImageOf(&memory_, 1, 1, 1).value();
  EXPECT_TRUE(DumpImage(none, "a", image).ok());
  EXPECT_TRUE(DumpXybImage(none, "b", bytes).ok());
  EXPECT_TRUE(DumpFloatPlane(none, "c", bytes.Plane(0)).ok());
  EXPECT_TRUE(DumpIntImage(none, "d", SrgbColourEncodings(false), image).ok());
  EXPECT_TRUE(calls_.empty());
}

TEST_F(DebugImagesTest, FailuresReachNoCallback) {
  // Samples of the wrong kind.
  ThreePlaneImage bytes = CreateThreePlaneImageOf(&memory_, 2, 2, 1).value();
  EXPECT_FALSE(DumpImage(target_, "x", bytes).ok());
  EXPECT_FALSE(DumpIntImage(target_, "x", SrgbColourEncodings(false), FloatImage({1, 2}, 2)).ok());
  EXPECT_FALSE(DumpBytePlane(target_, "x", FloatPlane({1, 2}, 2)).ok());
  // Planes of different sizes.
  ThreePlaneImage mixed = FloatImage({1, 2, 3, 4}, 2);
  mixed.Plane(2) = FloatPlane({1, 2}, 2);
  EXPECT_FALSE(DumpImage(target_, "x", mixed).ok());
  EXPECT_TRUE(calls_.empty());
  // Every allocation of the dumps fails in turn, until none is left to
  // fail; only the call that succeeds reaches the callback.
  for (bool xyb : {false, true}) {
    int64_t n = 0;
    for (;; ++n) {
      testing::CountingMemoryManager counting;
      ThreePlaneImage image;
      for (size_t c = 0; c < 3; ++c)
        image.Plane(c) = CreateFloatPlane(counting.manager(), 3, 2).value();
      counting.FailFromAllocation(n);
      const Status status =
          xyb ? DumpXybImage(target_, "x", image) : DumpFloatPlane(target_, "x", image.Plane(0));
      EXPECT_EQ(counting.num_live(), 3u);
      if (status.ok()) break;
      EXPECT_TRUE(calls_.empty()) << n;
    }
    EXPECT_GT(n, 2);
    EXPECT_EQ(1u, calls_.size());
    calls_.clear();
  }
}

}  // namespace
}  // namespace vog
