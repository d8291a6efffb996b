// Tests of the frame's modular stream decoder: custom floats, group streams
// decoded into float outputs (whole and cut short) and the full image's
// storage.
#include "decode/modular_stream_decoder.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/bit_reader.h"
#include "core/toc.h"
#include "testing/modular_test_frame.h"

namespace vog {
namespace {

using testing::Heap;

uint32_t FloatBits(float f) {
  uint32_t bits;
  memcpy(&bits, &f, 4);
  return bits;
}

TEST(IntToFloatTest, CustomFloatsBecomeSinglePrecision) {
  struct Case {
    uint32_t bits, exponent_bits;
    uint32_t in;
    float expected;
  };
  const Case cases[] = {
      {16, 5, 0x3C00, 1.0f},                 // half-precision 1
      {16, 5, 0xC000, -2.0f},                // sign and exponent 16
      {16, 5, 0x0001, std::ldexp(1.0f, -24)},  // smallest half subnormal
      {16, 5, 0x0200, std::ldexp(1.0f, -15)},  // subnormal with bit 9 set
      {16, 5, 0x7BFF, 65504.0f},             // largest half
      {24, 7, 0x3F0000, 1.0f},               // bias 63: exponent 63, mantissa 0
      {32, 8, FloatBits(3.25f), 3.25f},      // copied as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << "/" << c.exponent_bits << " " << c.in);
    const int32_t in = static_cast<int32_t>(c.in);
    float out = 0;
    ASSERT_TRUE(IntToFloat(&in, &out, 1, c.bits, c.exponent_bits).ok());
    EXPECT_EQ(FloatBits(out), FloatBits(c.expected));
  }
  // Negative zero keeps its sign.
  const int32_t negative_zero = 0x8000;
  float out = 1;
  ASSERT_TRUE(IntToFloat(&negative_zero, &out, 1, 16, 5).ok());
  EXPECT_EQ(FloatBits(out), 0x80000000u);
  // 32 bits need 8 exponent bits.
  EXPECT_FALSE(IntToFloat(&negative_zero, &out, 1, 32, 7).ok());
}

// A 300 × 200 frame of 128-pixel groups, its global section decoded.
struct GroupFixture {
  GroupFixture() {
    EXPECT_TRUE(metadata.size.Set(300, 200).ok());
    metadata.image_metadata.xyb_encoded = false;
    FrameHeader header(&metadata);
    header.encoding = FrameEncoding::kModular;
    header.group_size_shift = 0;
    header.restoration_filter.gab = false;
    header.restoration_filter.epf_iters = 0;
    EXPECT_TRUE(testing::MakeModularTestFrame(header, {}, &frame));
    BitReader reader(frame.bytes.data(), frame.header_bytes);
    read = FrameHeader(&metadata);
    EXPECT_TRUE(ReadFrameHeader(&reader, &read).ok());
    reader.Close().IgnoreError();
    EXPECT_TRUE(decoder.Init(Heap()).ok());
    decoder.SetFrameGrid(FrameGridFromHeader(read));
    size_t offset = frame.header_bytes;
    for (size_t size : frame.section_sizes) {
      offsets.push_back(offset);
      offset += size;
    }
    BitReader global(frame.bytes.data() + offsets[0], frame.section_sizes[0]);
    global.ReadBits(1);  // the DC quantization's all-default flag
    EXPECT_TRUE(decoder.DecodeGlobalInfo(&global, read, false).ok());
    global.Close().IgnoreError();
  }
  CodestreamMetadata metadata;
  testing::TestFrame frame;
  FrameHeader read;
  ModularStreamDecoder decoder;
  std::vector<size_t> offsets;
};

TEST(ModularStreamDecoderTest, LargeChannelsAreDecodedGroupByGroupWithoutAFullCopy) {
  GroupFixture f;
  // Every channel is larger than a group and nothing is transformed: the
  // full image holds no samples at all.
  for (const ModularChannel& channel : f.decoder.full_image().channels) {
    EXPECT_FALSE(channel.plane.HasStorage());
  }
  f.decoder.DropFullImage();
  EXPECT_FALSE(f.decoder.UsesFullImage());
}

TEST(ModularStreamDecoderTest, ShortGroupStreamLeavesZerosAndReportsTheShortage) {
  GroupFixture f;
  f.decoder.DropFullImage();
  // Group 4: columns 128..255 of rows 128..199.
  const Rect rect{128, 128, 128, 128};
  const size_t section = 3 + 4;
  std::vector<ImagePlane> planes;
  std::vector<GroupFloatOutput> outputs(3);
  for (size_t c = 0; c < 3; ++c) {
    auto plane = CreateFloatPlane(Heap(), 128, 72);
    ASSERT_TRUE(plane.ok());
    planes.push_back(std::move(plane).value());
  }
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 72; ++y) {
      for (size_t x = 0; x < 128; ++x) planes[c].Row<float>(y)[x] = NAN;
    }
    outputs[c].plane = &planes[c];
    outputs[c].rect = Rect{0, 0, 128, 72};
  }
  ModularStreamNumber stream;
  stream.kind = ModularStreamKind::kModularAc;
  stream.group = 4;
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut);
    const size_t size = f.frame.section_sizes[section];
    BitReader reader(f.frame.bytes.data() + f.offsets[section], cut ? size / 3 : size);
    const Status status = f.decoder.DecodeGroup(f.read, rect, &reader, 0, 3, stream, false,
                                                nullptr, &outputs, /*allow_partial=*/cut, nullptr);
    reader.Close().IgnoreError();
    if (cut) {
      EXPECT_TRUE(status.IsInputExhausted());
    } else {
      ASSERT_TRUE(status.ok());
    }
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < 72; ++y) {
        for (size_t x = 0; x < 128; ++x) {
          const float got = planes[c].Row<float>(y)[x];
          const float expected = f.frame.expected[c][(128 + y) * 300 + 128 + x];
          if (cut) {
            // Never what the buffer held before: channels the stream did
            // not reach are zeros.
            ASSERT_FALSE(std::isnan(got)) << c << " " << x << "," << y;
            if (y == 0) {
              ASSERT_EQ(planes[0].Row<float>(0)[x], f.frame.expected[0][128 * 300 + 128 + x]);
            }
          } else {
            ASSERT_EQ(got, expected) << c << " " << x << "," << y;
          }
        }
      }
    }
    if (cut) {
      // A third of the stream cannot reach the last channel.
      for (size_t y = 0; y < 72; ++y) {
        for (size_t x = 0; x < 128; ++x) ASSERT_EQ(planes[2].Row<float>(y)[x], 0.0f);
      }
    }
  }
}

TEST(ModularStreamDecoderTest, GroupStreamsOfOtherKindsAreRefused) {
  GroupFixture f;
  ModularStreamNumber stream;
  stream.kind = ModularStreamKind::kGlobal;
  BitReader reader;
  EXPECT_FALSE(f.decoder.DecodeGroup(f.read, Rect{0, 0, 128, 128}, &reader, 0, 3, stream, false,
                                     nullptr, nullptr, false, nullptr)
                   .ok());
  reader.Close().IgnoreError();
}

}  // namespace
}  // namespace vog
