// SPDX-License-Identifier: BSD-3-Clause
// The DC and block-metadata streams of VarDCT frames in the modular stream
// encoder: their images, block counts and settings, and their coding under
// one frame-wide tree.
#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "core/image_ops.h"
#include "decode/dc_dequant.h"
#include "decode/chroma_from_luma.h"
#include "decode/transform_type.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

// Planes of block resolution for a VarDCT frame of `xsize` × `ysize` pixels.
struct BlockPlanes {
  TransformTypeImage types;
  ImagePlane quant;
  ImagePlane sharpness;
  ChromaFromLumaMap cmap;
};

BlockPlanes MakePlanes(size_t xsize, size_t ysize) {
  const VogMemoryManager* m = testing::Heap();
  const size_t bw = (xsize + 7) / 8, bh = (ysize + 7) / 8;
  BlockPlanes p;
  p.types = std::move(CreateTransformTypeImage(m, bw, bh).value());
  EXPECT_TRUE(FillBytePlane(static_cast<uint8_t>((DCT8 << 1) | 1), &p.types.cells).ok());
  p.quant = std::move(CreatePlane(m, bw, bh, 4, 0).value());
  for (size_t y = 0; y < bh; ++y) {
    for (size_t x = 0; x < bw; ++x) p.quant.Row<int32_t>(y)[x] = static_cast<int32_t>(1 + x + y);
  }
  p.sharpness = std::move(CreateBytePlane(m, bw, bh).value());
  for (size_t y = 0; y < bh; ++y) {
    for (size_t x = 0; x < bw; ++x) p.sharpness.Row<uint8_t>(y)[x] = static_cast<uint8_t>((x + y) & 7);
  }
  p.cmap = std::move(CreateChromaFromLumaMap(m, bw * 8, bh * 8, false).value());
  return p;
}

ModularStreamEncoder VarDctEncoder(const FrameHeader& header, int32_t tier) {
  ModularParams params;
  params.speed_tier = tier;
  return std::move(NewModularStreamEncoder(header, params, false, testing::Heap()).value());
}

ModularStreamNumber Number(ModularStreamKind kind, uint32_t group) {
  ModularStreamNumber n;
  n.kind = kind;
  n.group = group;
  return n;
}

class VarDctSideStreamsTest : public ::testing::Test {
 protected:
  VarDctSideStreamsTest() : header_(&metadata_) {
    header_.encoding = FrameEncoding::kVarDct;
    header_.frame_xsize = 40;
    header_.frame_ysize = 24;
    header_.group_size_shift = 1;
  }
  CodestreamMetadata metadata_;
  FrameHeader header_;
};

// Five by three 8×8 blocks: one tile per plane, one entry per block in the
// transform/quant channel, the sharpness as it is.
TEST_F(VarDctSideStreamsTest, BlockMetadataOfEightByEightBlocks) {
  BlockPlanes p = MakePlanes(40, 24);
  p.cmap.ytox.Row<int8_t>(0)[0] = -5;
  p.cmap.ytob.Row<int8_t>(0)[0] = 7;
  ModularStreamEncoder enc = VarDctEncoder(header_, 3);
  ASSERT_TRUE(enc.AddBlockMetadataGroup(Rect{0, 0, 5, 3}, 0, true, p.cmap.ytox, p.cmap.ytob,
                                        p.types.cells, p.quant, p.sharpness)
                  .ok());
  const uint32_t index = enc.StreamIndex(Number(ModularStreamKind::kAcMetadata, 0));
  const ModularImage& image = enc.stream_images[index];
  ASSERT_EQ(4u, image.channels.size());
  EXPECT_EQ(1u, image.channels[0].w);
  EXPECT_EQ(1u, image.channels[0].h);
  EXPECT_EQ(3, image.channels[0].hshift);
  EXPECT_EQ(-5, image.channels[0].Row(0)[0]);
  EXPECT_EQ(7, image.channels[1].Row(0)[0]);
  EXPECT_EQ(15u, enc.block_counts[0]);
  ASSERT_EQ(15u, image.channels[2].w);
  for (size_t i = 0; i < 15; ++i) {
    EXPECT_EQ(static_cast<int32_t>(DCT8), image.channels[2].Row(0)[i]);
    EXPECT_EQ(static_cast<int32_t>(i % 5 + i / 5), image.channels[2].Row(1)[i]);  // quant − 1
  }
  EXPECT_EQ(static_cast<int32_t>((4 + 2) & 7), image.channels[3].Row(2)[4]);
  // JPEG metadata uses the one-leaf tree.
  EXPECT_EQ(2, enc.stream_settings[index].tree_kind);
  EXPECT_EQ(16777215u, enc.stream_settings[index].max_channel_size);
}

TEST_F(VarDctSideStreamsTest, OneVarblockCoveringTheRectangleCountsOnce) {
  BlockPlanes p = MakePlanes(16, 16);
  ASSERT_TRUE(p.types.Set(0, 0, DCT16X16, false).ok());
  header_.frame_xsize = 16;
  header_.frame_ysize = 16;
  ModularStreamEncoder enc = VarDctEncoder(header_, 3);
  ASSERT_TRUE(enc.AddBlockMetadataGroup(Rect{0, 0, 2, 2}, 0, false, p.cmap.ytox, p.cmap.ytob,
                                        p.types.cells, p.quant, p.sharpness)
                  .ok());
  const uint32_t index = enc.StreamIndex(Number(ModularStreamKind::kAcMetadata, 0));
  EXPECT_EQ(1u, enc.block_counts[0]);
  EXPECT_EQ(1u, enc.stream_images[index].channels[2].w);
  EXPECT_EQ(static_cast<int32_t>(DCT16X16), enc.stream_images[index].channels[2].Row(0)[0]);
  EXPECT_EQ(4, enc.stream_settings[index].tree_kind);  // tiers 3 to 6 without the JPEG flag
}

TEST_F(VarDctSideStreamsTest, RectanglesAndGroupsOutsideTheFrameFail) {
  BlockPlanes p = MakePlanes(40, 24);
  ModularStreamEncoder enc = VarDctEncoder(header_, 3);
  EXPECT_FALSE(enc.AddBlockMetadataGroup(Rect{1, 0, 5, 3}, 0, true, p.cmap.ytox, p.cmap.ytob,
                                         p.types.cells, p.quant, p.sharpness)
                   .ok());
  EXPECT_FALSE(enc.AddBlockMetadataGroup(Rect{0, 0, 5, 3}, 1, true, p.cmap.ytox, p.cmap.ytob,
                                         p.types.cells, p.quant, p.sharpness)
                   .ok());
  ModularImage dc = std::move(ModularImage::Construct(testing::Heap(), 5, 3, 8, 3).value());
  EXPECT_FALSE(enc.AddDcGroup(1, std::move(dc), false).ok());
  ModularImage two = std::move(ModularImage::Construct(testing::Heap(), 5, 3, 8, 2).value());
  EXPECT_FALSE(enc.AddDcGroup(0, std::move(two), false).ok());
}

TEST_F(VarDctSideStreamsTest, DcSettingsBySpeedTierAndDecodingSpeed) {
  struct Case {
    int32_t tier;
    uint64_t decoding_speed;
    bool extra;
    int32_t predictor, tree_mode, tree_kind;
  };
  const Case kCases[] = {
      {3, 0, false, 6, 1, 5}, {7, 0, false, 6, 1, 5},  {2, 0, false, 14, 3, 1},
      {1, 0, false, 15, 3, 1}, {2, 0, true, 6, 1, 1}, {3, 2, false, 6, 1, 6},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tier);
    ModularParams params;
    params.speed_tier = c.tier;
    params.decoding_speed = c.decoding_speed;
    ModularStreamEncoder enc =
        std::move(NewModularStreamEncoder(header_, params, false, testing::Heap()).value());
    ModularImage dc = std::move(ModularImage::Construct(testing::Heap(), 5, 3, 8, 3).value());
    ASSERT_TRUE(enc.AddDcGroup(0, std::move(dc), c.extra).ok());
    const uint32_t index = enc.StreamIndex(Number(ModularStreamKind::kVarDctDc, 0));
    const ModularEncodingSettings& s = enc.stream_settings[index];
    EXPECT_EQ(c.predictor, s.predictor);
    EXPECT_EQ(c.tree_mode, s.tree_mode);
    EXPECT_EQ(c.tree_kind, s.tree_kind);
    EXPECT_EQ(c.extra ? 1 : 0, enc.extra_dc_precision[0]);
    EXPECT_EQ(3u, enc.stream_images[index].channels.size());
  }
}

// The decoder bounds the frame-wide tree by the frame's samples times its
// colour and extra channels; colour counts in VarDCT frames too (one
// channel only for grey without a colour transform), so the encoder's
// learned trees may use that room.
TEST_F(VarDctSideStreamsTest, TreeBoundCountsTheColourChannels) {
  header_.colour_transform = ColourTransform::kYCbCr;
  EXPECT_EQ(3u, VarDctEncoder(header_, 3).frame_channels);
  metadata_.image_metadata.colour_encoding.colour_space = ColourSpace::kGrey;
  EXPECT_EQ(3u, VarDctEncoder(header_, 3).frame_channels);
  header_.colour_transform = ColourTransform::kNone;
  EXPECT_EQ(1u, VarDctEncoder(header_, 3).frame_channels);
}

// With both streams of several DC groups added, the frame-wide tree splits
// on the stream index between the DC range and the metadata range, and
// every stream gets its tokens under it.
TEST_F(VarDctSideStreamsTest, FrameWideTreeCoversBothRanges) {
  header_.frame_xsize = 2100;
  header_.frame_ysize = 40;
  BlockPlanes p = MakePlanes(2100, 40);
  ModularStreamEncoder enc = VarDctEncoder(header_, 3);
  ASSERT_EQ(2u, enc.frame_grid.num_dc_groups);
  for (uint32_t d = 0; d < 2; ++d) {
    const Rect r{d * 256u, 0, d == 0 ? 256u : 7u, 5};
    ModularImage dc =
        std::move(ModularImage::Construct(testing::Heap(), r.xsize, r.ysize, 8, 3).value());
    for (ModularChannel& channel : dc.channels) {
      for (size_t y = 0; y < channel.h; ++y) {
        for (size_t x = 0; x < channel.w; ++x) channel.Row(y)[x] = static_cast<int32_t>(x * y % 9);
      }
    }
    ASSERT_TRUE(enc.AddDcGroup(d, std::move(dc), false).ok());
    ASSERT_TRUE(enc.AddBlockMetadataGroup(r, d, true, p.cmap.ytox, p.cmap.ytob, p.types.cells,
                                          p.quant, p.sharpness)
                    .ok());
  }
  ASSERT_TRUE(enc.BuildGlobalTree(nullptr).ok());
  ASSERT_TRUE(enc.TokenizeStreams(nullptr).ok());
  ASSERT_FALSE(enc.global_tree.empty());
  EXPECT_EQ(1, enc.global_tree[0].property);
  EXPECT_EQ(static_cast<int32_t>(enc.StreamIndex(Number(ModularStreamKind::kAcMetadata, 0))) - 1,
            enc.global_tree[0].splitval);
  for (uint32_t d = 0; d < 2; ++d) {
    for (ModularStreamKind kind : {ModularStreamKind::kVarDctDc, ModularStreamKind::kAcMetadata}) {
      const uint32_t index = enc.StreamIndex(Number(kind, d));
      EXPECT_TRUE(enc.group_headers[index].use_global_tree);
      EXPECT_FALSE(enc.stream_tokens[index].empty());
    }
  }
}

// A raw quantization table becomes a stream of three 8×8 channels in the
// table's value order, coded under the frame-wide tree beside the DC; a
// table kind past the last or a value list of the wrong length fails.
TEST_F(VarDctSideStreamsTest, RawQuantTableIsAStreamUnderTheFrameWideTree) {
  ModularStreamEncoder enc = VarDctEncoder(header_, 3);
  std::vector<int32_t> values(192);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(1 + i % 61);
  EXPECT_FALSE(enc.AddRawQuantTableStream(8, 8, values, 17).ok());
  EXPECT_FALSE(enc.AddRawQuantTableStream(8, 8, std::vector<int32_t>(191, 1), 0).ok());
  ASSERT_TRUE(enc.AddRawQuantTableStream(8, 8, values, 0).ok());
  ModularStreamNumber table;
  table.kind = ModularStreamKind::kQuantTable;
  table.table = 0;
  const uint32_t index = enc.StreamIndex(table);
  const ModularImage& image = enc.stream_images[index];
  ASSERT_EQ(3u, image.channels.size());
  EXPECT_EQ(8u, image.channels[2].w);
  EXPECT_EQ(values[64 + 8 * 3 + 5], image.channels[1].Row(3)[5]);
  EXPECT_EQ(values[191], image.channels[2].Row(7)[7]);

  ModularImage dc = std::move(ModularImage::Construct(testing::Heap(), 5, 3, 8, 3).value());
  for (ModularChannel& channel : dc.channels) {
    for (size_t y = 0; y < channel.h; ++y) {
      for (size_t x = 0; x < channel.w; ++x) channel.Row(y)[x] = static_cast<int32_t>(x + 2 * y);
    }
  }
  ASSERT_TRUE(enc.AddDcGroup(0, std::move(dc), false).ok());
  ASSERT_TRUE(enc.BuildGlobalTree(nullptr).ok());
  ASSERT_TRUE(enc.TokenizeStreams(nullptr).ok());
  ASSERT_FALSE(enc.global_tree.empty());
  EXPECT_EQ(1, enc.global_tree[0].property);
  EXPECT_TRUE(enc.group_headers[index].use_global_tree);
  EXPECT_FALSE(enc.stream_tokens[index].empty());
}

}  // namespace
}  // namespace vog

namespace vog {
namespace testing {
inline uint32_t PictureHashForTest(uint64_t x, uint64_t y, uint64_t c) {
  uint32_t h = static_cast<uint32_t>(x * 73856093u) ^ static_cast<uint32_t>(y * 19349663u) ^
               static_cast<uint32_t>(c * 83492791u);
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}
}  // namespace testing
namespace {

// The residual rounding of near-lossless DC coding, against a prediction of
// 0 (the first sample of a channel): a dead zone below 0.62, exact steps up
// to 2, even steps beyond.
TEST(DcResidualTest, CoarseRoundingOfTheResidual) {
  const struct {
    float scaled;
    int32_t expected;
  } cases[] = {{0.61f, 0}, {-0.61f, 0}, {1.5f, 2}, {2.5f, 2}, {3.2f, 4}, {-2.5f, -2}, {7.0f, 8}};
  int32_t row[1] = {0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scaled);
    EXPECT_EQ(QuantizeDcResidualGradient(row, 1, 0, 0, c.scaled, 1.0f), c.expected);
    WeightedPredictorState wp;
    ASSERT_TRUE(wp.Init(testing::Heap(), WeightedPredictorHeader(), 1).ok());
    EXPECT_EQ(QuantizeDcResidual(row, 1, 0, 0, 1, &wp, c.scaled, 1.0f), c.expected);
  }
  // Against the clamped gradient of the quantized neighbours of (1, 1) in
  // rows of 2: W 10, N 14, NW 12 predict 12; a scaled value of 15.2 is 3.2
  // away, coded as 4.
  int32_t plane[4] = {12, 14, 10, 0};
  int32_t* second_row = plane + 2;
  EXPECT_EQ(QuantizeDcResidualGradient(second_row, 2, 1, 1, 15.2f, 1.0f), 16);
  // Values that are not numbers give the prediction.
  EXPECT_EQ(QuantizeDcResidualGradient(second_row, 2, 1, 1,
                                       std::numeric_limits<float>::quiet_NaN(), 1.0f),
            12);
}

// The DC of a lossy DC group in every mode (no extra precision; extra
// precision with the weighted or the gradient prediction): the state's DC
// afterwards is what the decoder dequantizes from the stream, and within
// half a DC step of the input in every channel.
TEST(LossyDcGroupTest, TheStatesDcIsTheDecodersAndCloseToTheInput) {
  CodestreamMetadata metadata;
  FrameHeader header(&metadata);
  header.encoding = FrameEncoding::kVarDct;
  header.frame_xsize = 56;
  header.frame_ysize = 40;
  const uint64_t bw = 7, bh = 5;
  struct Mode {
    int32_t tier;
    uint64_t decoding_speed;
    bool extra_precision;
  };
  for (const Mode& mode : {Mode{7, 0, false}, Mode{3, 0, true}, Mode{3, 1, true}}) {
    SCOPED_TRACE(::testing::Message() << "tier " << mode.tier << " speed " << mode.decoding_speed);
    SharedFrameState state;
    ASSERT_TRUE(ConstructSharedFrameState(&state, testing::Heap(), &metadata).ok());
    state.cmap = std::move(CreateChromaFromLumaMap(testing::Heap(), 56, 40, true).value());
    state.dc_storage = std::move(CreateThreePlaneImage(testing::Heap(), bw, bh).value());
    state.dc = &state.dc_storage;
    state.quant_dc = std::move(CreateBytePlane(testing::Heap(), bw, bh).value());
    state.quantizer.SetScales(1.3f, 0.79f, 0.0f);
    ThreePlaneImage dc = std::move(CreateThreePlaneImage(testing::Heap(), bw, bh).value());
    for (size_t c = 0; c < 3; ++c) {
      for (uint64_t y = 0; y < bh; ++y) {
        for (uint64_t x = 0; x < bw; ++x) {
          const uint32_t h = testing::PictureHashForTest(x, y, c);
          dc.Row<float>(c, y)[x] =
              c == 1 ? 0.3f + (h % 1000) * 2e-4f : (c == 0 ? 0.0f : 0.3f) + ((h >> 10) % 1000) * 1e-5f;
        }
      }
    }
    ModularParams params;
    params.speed_tier = mode.tier;
    params.decoding_speed = mode.decoding_speed;
    ModularStreamEncoder enc =
        std::move(NewModularStreamEncoder(header, params, false, testing::Heap()).value());
    const Rect blocks{0, 0, bw, bh};
    ASSERT_TRUE(enc.AddDcGroup(header, dc, blocks, 0, mode.extra_precision, &state, false).ok());
    EXPECT_EQ(enc.extra_dc_precision[0], mode.extra_precision ? 1 : 0);
    const ModularImage& stored = enc.stream_images[enc.StreamIndex(
        Number(ModularStreamKind::kVarDctDc, 0))];
    // The decoder's dequantization of the stored integers.
    ThreePlaneImage decoded = std::move(CreateThreePlaneImage(testing::Heap(), bw, bh).value());
    ImagePlane classes = std::move(CreateBytePlane(testing::Heap(), bw, bh).value());
    ASSERT_TRUE(DequantizeDc(blocks, &decoded, &classes, stored, state.quantizer.dc_multipliers(),
                             mode.extra_precision ? 0.5f : 1.0f, state.cmap.dc_factors,
                             header.chroma_subsampling, state.block_context_map)
                    .ok());
    for (size_t c = 0; c < 3; ++c) {
      const float step = state.quantizer.dc_multipliers()[c];
      for (uint64_t y = 0; y < bh; ++y) {
        for (uint64_t x = 0; x < bw; ++x) {
          EXPECT_EQ(state.dc->Row<float>(c, y)[x], decoded.Row<float>(c, y)[x]);
          EXPECT_NEAR(decoded.Row<float>(c, y)[x], dc.Row<float>(c, y)[x], 0.5f * step * 1.001f)
              << "channel " << c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vog
