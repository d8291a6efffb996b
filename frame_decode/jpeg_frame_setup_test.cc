// SPDX-License-Identifier: BSD-3-Clause
// A frame that rebuilds a JPEG file stores every block from the group it
// lies in, into storage that is not filled beforehand: the blocks of a
// group whose section never came must still end up zero, not whatever the
// allocator left there.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "core/bit_reader.h"
#include "core/fields.h"
#include "core/image_pack.h"
#include "core/jpeg_data.h"
#include "frame_decode/decoder_pass_state.h"
#include "frame_decode/frame_decoder.h"
#include "testing/jpeg_codec.h"
#include "testing/jpeg_recompressed_file.h"
#include "testing/jpeg_tools.h"

namespace vog {
namespace {

// Every allocation comes back filled with 0x5A bytes.
void* FillingAlloc(void*, size_t size) {
  void* block = malloc(size);
  if (block != nullptr) memset(block, 0x5A, size);
  return block;
}
void PlainFree(void*, void* address) { free(address); }
const VogMemoryManager kFillingManager = {nullptr, FillingAlloc, PlainFree};

TEST(JpegFrameSetupTest, BlocksOfAGroupThatNeverCameAreZero) {
  // 300 x 270 pixels of 4:2:0: groups of 256 pixels, 2 x 2 of them.
  const testing::Bytes file =
      testing::RunCjpeg("-quality 90 -sample 2x2", testing::MakeTestPnm(300, 270, false, 5));
  ASSERT_FALSE(file.empty()) << "cjpeg failed";
  testing::RecompressedJpeg recompressed;
  ASSERT_TRUE(testing::RecompressJpegForTest(file, testing::RecompressOptions(), &recompressed))
      << recompressed.error;
  const testing::Bytes& codestream = recompressed.codestream;

  // The codestream headers, then the frame.
  CodestreamMetadata metadata;
  BitReader headers(codestream.data(), codestream.size());
  headers.SkipBits(16);
  ASSERT_TRUE(ReadBundle(&headers, &metadata.size).ok());
  ASSERT_TRUE(ReadBundle(&headers, &metadata.image_metadata).ok());
  metadata.transform_data.xyb_encoded = metadata.image_metadata.xyb_encoded;
  ASSERT_TRUE(ReadBundle(&headers, &metadata.transform_data).ok());
  ASSERT_TRUE(headers.JumpToByteBoundary().ok());
  const size_t frame_start = headers.TotalBitsConsumed() / 8;
  ASSERT_TRUE(headers.Close().ok());

  // What the groups store: the file's own coefficients.
  JpegData expected(testing::Heap());
  ASSERT_TRUE(testing::ReadJpegBytes(file, &expected).ok());

  DecoderPassState state;
  ASSERT_TRUE(ConstructDecoderPassState(&state, &kFillingManager).ok());
  ImagePack pack(&kFillingManager, &metadata.image_metadata);
  pack.jpeg_data.reset(new JpegData(&kFillingManager));
  ASSERT_TRUE(testing::ReadJpegBytes(file, pack.jpeg_data.get()).ok());
  FrameDecoder decoder;
  ASSERT_TRUE(decoder.Init(&state, &metadata, nullptr, false).ok());
  BitReader reader(codestream.data() + frame_start, codestream.size() - frame_start);
  ASSERT_TRUE(decoder.InitFrame(&reader, &pack, false).ok());
  ASSERT_TRUE(decoder.InitFrameOutput().ok());
  const size_t header_bytes = reader.TotalBitsConsumed() / 8;
  ASSERT_TRUE(reader.Close().ok());
  const FrameGrid& grid = decoder.frame_grid();
  ASSERT_EQ(grid.num_groups, 4u);

  // Every section but the AC of group 3 (marked done, so it is never given).
  const std::vector<TocEntry>& toc = decoder.Toc();
  std::vector<uint8_t> done(toc.size(), 0);
  const uint64_t missing = grid.num_dc_groups + 2 + 3;
  for (size_t i = 0; i < toc.size(); ++i) {
    if (toc[i].id == missing) done[i] = 1;
  }
  SectionSpanResult result;
  ASSERT_TRUE(ProcessSectionsInSpan(&decoder, codestream.data() + frame_start + header_bytes,
                                    codestream.size() - frame_start - header_bytes, 0, &done,
                                    &result)
                  .ok());
  EXPECT_EQ(result.done, toc.size() - 1);
  EXPECT_FALSE(decoder.HasDecodedAll());
  ASSERT_TRUE(decoder.FinalizeFrame().ok());

  // Group 3 covers luma blocks from (32, 32) on, chroma blocks from (16, 16).
  const JpegData& rebuilt = *pack.jpeg_data;
  ASSERT_EQ(rebuilt.components.size(), 3u);
  size_t zero_blocks = 0;
  for (size_t c = 0; c < 3; ++c) {
    const JpegComponent& got = rebuilt.components[c];
    const JpegComponent& want = expected.components[c];
    ASSERT_EQ(got.width_in_blocks, want.width_in_blocks);
    ASSERT_EQ(got.height_in_blocks, want.height_in_blocks);
    const size_t first = c == 0 ? 32 : 16;
    for (size_t y = 0; y < got.height_in_blocks; ++y) {
      for (size_t x = 0; x < got.width_in_blocks; ++x) {
        const size_t offset = (y * got.width_in_blocks + x) * 64;
        const bool in_missing_group = x >= first && y >= first;
        for (size_t k = 0; k < 64; ++k) {
          const int16_t value = got.coefficients()[offset + k];
          if (in_missing_group) {
            ASSERT_EQ(value, 0) << "component " << c << " block " << x << "," << y;
          } else {
            ASSERT_EQ(value, want.coefficients()[offset + k])
                << "component " << c << " block " << x << "," << y << " position " << k;
          }
        }
        zero_blocks += in_missing_group ? 1 : 0;
      }
    }
  }
  // 38 - 32 = 6 columns and 34 - 32 = 2 rows of luma blocks, 3 x 1 of each
  // chroma component.
  EXPECT_EQ(zero_blocks, 6u * 2 + 2 * 3 * 1);
}

}  // namespace
}  // namespace vog
