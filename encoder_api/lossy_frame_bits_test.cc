// SPDX-License-Identifier: BSD-3-Clause
// The bits of one small lossy frame against values worked out by hand from
// the encoder's rules: an 8 × 8 flat grey frame at distance 1 and effort 3
// (speed tier 7: a fixed quant field and 8 × 8 DCTs only).
#include <vog/encode.h>

#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "core/bit_reader.h"
#include "core/fields.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "decode/quantizer.h"
#include "decode/toc_reader.h"
#include "testing/codestream_reader.h"
#include "testing/lossy_encode_helpers.h"

namespace vog {
namespace testing {
namespace {

TEST(LossyFrameBitsTest, FlatGreyFrameCarriesTheHandWorkedHeaderAndDcGlobalFields) {
  LossyRequest request;
  request.xsize = 8;
  request.ysize = 8;
  request.pixels.assign(8 * 8 * 3, 128);
  request.effort = 3;
  request.distance = 1.0f;
  std::vector<uint8_t> file;
  ASSERT_TRUE(EncodeLossy(request, &file));
  const std::vector<uint8_t> codestream = ExtractCodestream(file);
  ASSERT_GE(codestream.size(), 2u);

  CodestreamMetadata metadata;
  BitReader reader(codestream.data(), codestream.size());
  reader.SkipBits(16);
  ASSERT_TRUE(ReadBundle(&reader, &metadata.size).ok());
  ASSERT_TRUE(ReadBundle(&reader, &metadata.image_metadata).ok());
  ASSERT_TRUE(metadata.image_metadata.xyb_encoded);
  metadata.transform_data.xyb_encoded = true;
  ASSERT_TRUE(ReadBundle(&reader, &metadata.transform_data).ok());
  ASSERT_FALSE(metadata.image_metadata.colour_encoding.want_icc);
  ASSERT_TRUE(reader.JumpToByteBoundary().ok());

  FrameHeader header(&metadata);
  ASSERT_TRUE(ReadFrameHeader(&reader, &header).ok());
  EXPECT_EQ(header.encoding, FrameEncoding::kVarDct);
  EXPECT_EQ(header.colour_transform, ColourTransform::kXyb);
  // No noise, patches, splines or DC frames; adaptive DC smoothing stays.
  EXPECT_EQ(header.flags, 0u);
  EXPECT_EQ(header.passes.num_passes, 1u);
  EXPECT_EQ(header.upsampling, 1u);
  // Quant-matrix scales: 3 + (distance thresholds 2.5, 5.5, 9.5 exceeded)
  // = 3 for X; 2 for B at speed tiers above 3.
  EXPECT_EQ(header.x_qm_scale, 3u);
  EXPECT_EQ(header.b_qm_scale, 2u);
  // No Gabor-like smoothing; one EPF iteration (distance 1 reaches the
  // first threshold, 0.7, only).
  EXPECT_FALSE(header.restoration_filter.gab);
  EXPECT_EQ(header.restoration_filter.epf_iters, 1u);
  EXPECT_TRUE(header.is_last);

  // One group and one pass: one section.
  std::vector<uint32_t> sizes, permutation;
  ASSERT_TRUE(ReadToc(Heap(), 1, &reader, &sizes, &permutation).ok());
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_TRUE(permutation.empty());
  const uint64_t start = reader.TotalBitsConsumed() / 8;
  ASSERT_EQ(start + sizes[0], codestream.size()) << "the section ends the file";
  ASSERT_TRUE(reader.Close().ok());

  BitReader section(codestream.data() + start, sizes[0]);
  // DC steps: the defaults (one bit 1).
  EXPECT_EQ(section.ReadBits(1), 1u);
  // The quantizer. DC quantization at distance 1: v = 0.3 × 3.3333333^0.83
  // = 0.81491, 1.095924 / max(0.5, v) = 1.3448377. The fixed field 0.79 / 1
  // gives (0.79 − 0) × 65536 / 5 = 10354 from the field and
  // int(1.3448377 × 4096 × 1.6) = 8813 from the DC: the global scale is the
  // smaller, 8813; the DC quantizer int(1.3448377 × 65536 / 8813 + 0.5) =
  // int(10.5006) = 10.
  QuantizerParameters quantizer;
  ASSERT_TRUE(ReadBundle(&section, &quantizer).ok());
  EXPECT_EQ(quantizer.global_scale, 8813u);
  EXPECT_EQ(quantizer.dc_quantizer, 10u);
  // The default block context map (no clustering above speed tier 6), then
  // the default chroma-from-luma DC part.
  EXPECT_EQ(section.ReadBits(1), 1u);
  EXPECT_EQ(section.ReadBits(1), 1u);
  ASSERT_TRUE(section.Close().ok());

  // And the picture comes back grey.
  const std::vector<uint8_t> decoded = DecodeToBytes(file, 3);
  ASSERT_EQ(decoded.size(), request.pixels.size());
  for (uint8_t v : decoded) EXPECT_NEAR(v, 128, 1);
}

}  // namespace
}  // namespace testing
}  // namespace vog
