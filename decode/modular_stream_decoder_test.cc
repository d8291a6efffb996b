// SPDX-License-Identifier: BSD-3-Clause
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
#include "core/bit_writer.h"
#include "core/image_ops.h"
#include "core/toc.h"
#include "decode/shared_frame_state.h"
#include "decode/transform_type.h"
#include "testing/random_ma_tree.h"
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
                                                nullptr, &outputs, nullptr, /*allow_partial=*/cut,
                                                nullptr);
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
                                     nullptr, nullptr, nullptr, false, nullptr)
                   .ok());
  reader.Close().IgnoreError();
}

// AC metadata of one DC group of a 320 × 32 VarDCT frame (40 × 4 blocks):
// a stream whose samples all come from leaf offsets of a tree, so the
// varblock list is chosen here. The first two varblocks are DCT8, every
// later one of `type`.
struct AcMetadataCase {
  AcMetadataCase(uint8_t type, bool subsampled) {
    EXPECT_TRUE(metadata.size.Set(320, 32).ok());
    metadata.image_metadata.xyb_encoded = false;
    header = FrameHeader(&metadata);
    header.encoding = FrameEncoding::kVarDct;
    if (subsampled) {
      header.chroma_subsampling.channel_mode[0] = 1;
      header.chroma_subsampling.channel_mode[2] = 1;
      header.chroma_subsampling.max_hshift = 1;
      header.chroma_subsampling.max_vshift = 1;
    }
    EXPECT_TRUE(ConstructSharedFrameState(&state, Heap(), &metadata).ok());
    EXPECT_TRUE(InitSharedFrameState(header, &state, 0).ok());
    EXPECT_TRUE(FillBytePlane(kUnsetTransformCell, &state.transform_types.cells).ok());
    EXPECT_TRUE(decoder.Init(Heap()).ok());
    decoder.SetFrameGrid(state.frame_grid);

    // Channels 0, 1: colour tiles (5 × 1); 2: 160 varblocks × 2; 3: 40 × 4.
    using testing::LeafNode;
    using testing::SplitNode;
    const MaTree tree = {
        SplitNode(0, 1, 1),  // channels 2 and 3 | 0 and 1
        SplitNode(0, 2, 3),  // channel 3 | channel 2
        LeafNode(0),         // colour tiles 0
        LeafNode(1),         // sharpness 0
        SplitNode(2, 0, 5),  // row 1 (quantization) | row 0 (types)
        LeafNode(2, 0, 10),  // quantization 10
        SplitNode(3, 1, 7),  // later varblocks | the first two
        LeafNode(3, 0, type),
        LeafNode(4, 0, 0),
    };
    ModularImage image = testing::MakeModularImage({{5, 1}, {5, 1}, {160, 2}, {40, 4}});
    image.channels[0].hshift = image.channels[0].vshift = 3;
    image.channels[1].hshift = image.channels[1].vshift = 3;
    testing::TestStreamOptions options;
    options.max_residual = 0;
    ModularStreamNumber number;
    number.kind = ModularStreamKind::kAcMetadata;
    options.stream_index = ModularStreamIndex(number, 1, 2);
    testing::TestStream stream;
    EXPECT_TRUE(testing::MakeModularStream(image, ModularGroupHeader(), tree, options, &stream));
    BitWriter writer(Heap());
    writer
        .WriteBounded(8, 0, nullptr,
                      [&]() -> Status {
                        writer.Write(8, 159);  // 160 varblocks, in ceil(log2(160)) bits
                        return STATUS_OK;
                      })
        .IgnoreError();
    testing::AppendBytesAsBits(stream.bytes, &writer);
    bytes.assign(writer.data(), writer.data() + writer.WrittenBytes());
  }
  Status Run(uint32_t* used) {
    BitReader reader(bytes.data(), bytes.size());
    const Status status = decoder.DecodeAcMetadata(header, 0, &reader, &state, used);
    reader.Close().IgnoreError();
    return status;
  }
  CodestreamMetadata metadata;
  FrameHeader header;
  SharedFrameState state;
  ModularStreamDecoder decoder;
  std::vector<uint8_t> bytes;
};

TEST(ModularStreamDecoderTest, AcMetadataSetsVarblocksAndRefusesBadOnes) {
  {
    // All DCT8: every block its own varblock, quantization 10 + 1.
    AcMetadataCase c(0, false);
    uint32_t used = 0;
    ASSERT_TRUE(c.Run(&used).ok());
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(c.state.transform_types.Row(3)[39], 1);  // type 0, first block
    EXPECT_EQ(c.state.raw_quant_field.Row<int32_t>(2)[17], 11);
  }
  {
    // DCT32X32 varblocks start at columns 2, 6, ..., 30: the one at 30
    // would cross the group border at block 32.
    AcMetadataCase c(5, false);
    uint32_t used = 0;
    EXPECT_FALSE(c.Run(&used).ok());
  }
  {
    // DCT8X16 (two blocks wide) tiles the rest of row 0 from column 2 and
    // the later rows from column 0 without crossing, but a multi-block
    // transform is refused once chroma is subsampled.
    AcMetadataCase plain(DCT8X16, false);
    uint32_t used = 0;
    EXPECT_TRUE(plain.Run(&used).ok());
    EXPECT_EQ(used, (1u << DCT8) | (1u << DCT8X16));
    EXPECT_EQ(plain.state.transform_types.Row(0)[2], (DCT8X16 << 1) | 1);
    EXPECT_EQ(plain.state.transform_types.Row(0)[3], DCT8X16 << 1);
    EXPECT_EQ(plain.state.transform_types.Row(3)[38], (DCT8X16 << 1) | 1);
    AcMetadataCase subsampled(DCT8X16, true);
    EXPECT_FALSE(subsampled.Run(&used).ok());
  }
}

}  // namespace
}  // namespace vog
