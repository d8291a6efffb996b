// SPDX-License-Identifier: BSD-3-Clause
// The caller's outputs: buffer sizes, the setters' refusals, bit depths and
// the checks that keep a buffer from being overrun.
#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>
#include <vog/decode.h>

#include "decoder_api/frame_index.h"
#include "testing/container_builder.h"
#include "testing/pixel_decode.h"
#include "testing/test_codestream.h"

namespace vog {
namespace {

using testing::Bytes;
using testing::TestFrame;
using testing::TestImageShape;

Bytes OneFrameCodestream(const TestImageShape& shape) {
  CodestreamMetadata metadata = testing::TestMetadata(shape);
  TestFrame frame;
  EXPECT_TRUE(testing::MakeModularTestFrame(testing::TestFrameHeader(&metadata),
                                            testing::TestFrameOptions(), &frame));
  return testing::TestCodestream(&metadata, {&frame});
}

// A decoder that has returned the image information of `file` (all of it
// given and closed), subscribed to `events`.
struct AtImageInfo {
  AtImageInfo(const Bytes& file, int events = VOG_EVENT_IMAGE_INFO | VOG_EVENT_IMAGE_READY)
      : bytes(file) {
    dec = VogDecoderCreate(nullptr);
    EXPECT_EQ(VOG_DECODER_OK, VogDecoderSubscribeEvents(dec, events));
    EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, bytes.data(), bytes.size()));
    VogDecoderCloseInput(dec);
    EXPECT_EQ(VOG_EVENT_IMAGE_INFO, VogDecoderProcessInput(dec));
  }
  ~AtImageInfo() { VogDecoderDestroy(dec); }
  Bytes bytes;
  VogDecoder* dec;
};

TEST(OutputBuffersTest, BufferSizesFollowTheFormat) {
  struct Case {
    uint32_t xsize, ysize, orientation;
    bool grey;
    VogPixelFormat format;
    VogDecoderStatus status;
    size_t size;
  };
  const Case cases[] = {
      // 100 rows of 50 RGBA bytes... packed: 400 × 50.
      {100, 50, 1, false, {4, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0}, VOG_DECODER_OK, 20000},
      // Rows padded to 448 bytes, the last one not: 448 × 49 + 400.
      {100, 50, 1, false, {4, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 64}, VOG_DECODER_OK,
       22352},
      // Half floats: 6 bytes a pixel.
      {10, 3, 1, false, {3, VOG_DATA_TYPE_FLOAT16, VOG_ENDIAN_NATIVE, 0}, VOG_DECODER_OK, 180},
      {10, 3, 1, false, {3, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 1}, VOG_DECODER_OK, 360},
      // A colour image cannot go to one channel; a grey one can.
      {10, 3, 1, false, {1, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0}, VOG_DECODER_FAILED, 0},
      {10, 3, 1, true, {1, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0}, VOG_DECODER_OK, 30},
      // Orientation 6 turns 300 × 200 into 200 × 300.
      {300, 200, 6, false, {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 1000}, VOG_DECODER_OK,
       1000 * 299 + 600},
      // Refused formats.
      {10, 3, 1, false, {5, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0}, VOG_DECODER_FAILED, 0},
      {10, 3, 1, false, {3, static_cast<VogDataType>(1), VOG_ENDIAN_NATIVE, 0}, VOG_DECODER_FAILED, 0},
      {10, 3, 1, false, {3, static_cast<VogDataType>(4), VOG_ENDIAN_NATIVE, 0}, VOG_DECODER_FAILED, 0},
      {10, 3, 1, false, {3, static_cast<VogDataType>(6), VOG_ENDIAN_NATIVE, 0}, VOG_DECODER_FAILED, 0},
      // An alignment so large that stride × (ysize − 1) does not fit.
      {10, 3, 1, false, {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, SIZE_MAX / 2},
       VOG_DECODER_FAILED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.xsize << "x" << c.ysize << " orientation "
                                      << c.orientation << " channels " << c.format.num_channels
                                      << " type " << c.format.data_type << " align "
                                      << c.format.row_alignment);
    TestImageShape shape;
    shape.xsize = c.xsize;
    shape.ysize = c.ysize;
    shape.grey = c.grey;
    shape.orientation = c.orientation;
    AtImageInfo at(OneFrameCodestream(shape));
    size_t size = 0;
    EXPECT_EQ(c.status, VogDecoderImageOutBufferSize(at.dec, &c.format, &size));
    if (c.status == VOG_DECODER_OK) {
      EXPECT_EQ(c.size, size);
    }
  }
}

TEST(OutputBuffersTest, SettersRefuseWhatTheyCannotServe) {
  TestImageShape shape;
  shape.xsize = 8;
  shape.ysize = 4;
  shape.num_alpha = 3;
  shape.bits = 16;
  const Bytes file = OneFrameCodestream(shape);
  const VogPixelFormat u8 = {4, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  const VogPixelFormat u16 = {4, VOG_DATA_TYPE_UINT16, VOG_ENDIAN_NATIVE, 0};
  std::vector<uint8_t> buffer(8 * 4 * 8);
  auto run = [](void*, size_t, size_t, size_t, size_t, const void*) {};
  auto init = [](void* opaque, size_t, size_t) { return opaque; };
  auto destroy = [](void*) {};
  {
    // Before the image information the size is not known yet.
    VogDecoder* dec = VogDecoderCreate(nullptr);
    size_t size = 0;
    EXPECT_EQ(VOG_DECODER_WANTS_INPUT, VogDecoderImageOutBufferSize(dec, &u8, &size));
    VogDecoderDestroy(dec);
  }
  {
    // Without VOG_EVENT_IMAGE_READY there is no image output.
    AtImageInfo at(file, VOG_EVENT_IMAGE_INFO);
    EXPECT_EQ(VOG_DECODER_FAILED,
              VogDecoderSetImageOutBuffer(at.dec, &u8, buffer.data(), buffer.size()));
    EXPECT_EQ(VOG_DECODER_FAILED,
              VogDecoderSetPreviewOutBuffer(at.dec, &u8, buffer.data(), buffer.size()));
  }
  {
    AtImageInfo at(file);
    // Too small by one byte.
    EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetImageOutBuffer(at.dec, &u8, buffer.data(), 127));
    // A bit depth needs an output first.
    const VogBitDepth custom12 = {VOG_BIT_DEPTH_CUSTOM, 12, 0};
    EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetImageOutBitDepth(at.dec, &custom12));
    EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetImageOutBuffer(at.dec, &u8, buffer.data(), 128));
    // 12 bits do not fit 8-bit samples.
    EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetImageOutBitDepth(at.dec, &custom12));
    // A buffer excludes the callbacks.
    EXPECT_EQ(VOG_DECODER_FAILED,
              VogDecoderSetMultithreadedImageOutCallback(at.dec, &u8, init, run, destroy,
                                                         nullptr));
    // The image holds 16 bits: from the codestream they do not fit 8-bit
    // samples.
    const VogBitDepth from_codestream = {VOG_BIT_DEPTH_FROM_CODESTREAM, 0, 0};
    const VogBitDepth from_format = {VOG_BIT_DEPTH_FROM_PIXEL_FORMAT, 0, 0};
    EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetImageOutBitDepth(at.dec, &from_codestream));
    EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetImageOutBitDepth(at.dec, &from_format));
    const VogPixelFormat one_u8 = {1, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
    std::vector<uint8_t> extra(32);
    // Channel 2 of 3 first: the list grows with empty entries.
    EXPECT_EQ(VOG_DECODER_OK,
              VogDecoderSetExtraChannelBuffer(at.dec, &one_u8, extra.data(), extra.size(), 2));
    EXPECT_EQ(VOG_DECODER_FAILED,
              VogDecoderSetExtraChannelBuffer(at.dec, &one_u8, extra.data(), extra.size(), 3));
    EXPECT_EQ(VOG_DECODER_FAILED,
              VogDecoderSetExtraChannelBuffer(at.dec, &one_u8, extra.data(), 31, 0));
  }
  {
    AtImageInfo at(file);
    EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetMultithreadedImageOutCallback(at.dec, &u16, init,
                                                                          run, destroy, nullptr));
    // The callbacks exclude a buffer.
    EXPECT_EQ(VOG_DECODER_FAILED,
              VogDecoderSetImageOutBuffer(at.dec, &u16, buffer.data(), buffer.size()));
    const VogBitDepth custom12 = {VOG_BIT_DEPTH_CUSTOM, 12, 0};
    EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetImageOutBitDepth(at.dec, &custom12));
    const VogBitDepth zero = {VOG_BIT_DEPTH_CUSTOM, 0, 0};
    EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetImageOutBitDepth(at.dec, &zero));
    // The extra channels' own 16 bits do not fit an 8-bit buffer either.
    const VogBitDepth from_codestream = {VOG_BIT_DEPTH_FROM_CODESTREAM, 0, 0};
    EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetImageOutBitDepth(at.dec, &from_codestream));
    const VogPixelFormat one_u8 = {1, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
    const VogPixelFormat one_u16 = {1, VOG_DATA_TYPE_UINT16, VOG_ENDIAN_NATIVE, 0};
    std::vector<uint8_t> extra(64);
    EXPECT_EQ(VOG_DECODER_FAILED,
              VogDecoderSetExtraChannelBuffer(at.dec, &one_u8, extra.data(), extra.size(), 0));
    EXPECT_EQ(VOG_DECODER_OK,
              VogDecoderSetExtraChannelBuffer(at.dec, &one_u16, extra.data(), extra.size(), 0));
  }
  {
    AtImageInfo at(file);
    // Null callbacks are refused when they are set, not when a row comes.
    EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetImageOutCallback(at.dec, &u8, nullptr, nullptr));
    EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetMultithreadedImageOutCallback(
                                      at.dec, &u8, init, nullptr, destroy, nullptr));
  }
}

TEST(OutputBuffersTest, AnImageBufferTooSmallForThePreviewFailsTheDecode) {
  // A 4 × 4 image with a 64 × 64 preview: a buffer set for the image after
  // the image information would receive the preview.
  TestImageShape shape;
  shape.xsize = 4;
  shape.ysize = 4;
  shape.preview_xsize = 64;
  shape.preview_ysize = 64;
  CodestreamMetadata metadata = testing::TestMetadata(shape);
  FrameHeader preview_header = testing::TestFrameHeader(&metadata, false);
  preview_header.is_preview = true;
  TestFrame preview;
  TestFrame main;
  ASSERT_TRUE(
      testing::MakeModularTestFrame(preview_header, testing::TestFrameOptions(), &preview));
  ASSERT_TRUE(testing::MakeModularTestFrame(testing::TestFrameHeader(&metadata),
                                            testing::TestFrameOptions(), &main));
  const Bytes file = testing::TestCodestream(&metadata, {&preview, &main});
  AtImageInfo at(file, VOG_EVENT_IMAGE_INFO | VOG_EVENT_PREVIEW_READY | VOG_EVENT_IMAGE_READY);
  const VogPixelFormat format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  std::vector<uint8_t> small(4 * 4 * 3, 0x88);
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetImageOutBuffer(at.dec, &format, small.data(), 48));
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderProcessInput(at.dec));
}

TEST(FrameIndexTest, SkippingDecodesExactlyTheFramesTheTargetNeeds) {
  // Frames 0..4: 0 writes slot 0; 1 writes slot 1 and reads slot 0; 2
  // writes nothing and reads slot 1; 3 writes slot 0 and reads nothing; 4
  // reads slots 0 and 1.
  FrameIndex index;
  const uint32_t written[] = {1, 2, 0, 1, 0};
  const uint32_t read[] = {0, 1, 2, 0, 3};
  for (size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(index.NoteFrame(i, i, written[i]).ok());
    index.references[i].references_read = read[i];
  }
  struct Case {
    uint64_t target;
    std::vector<uint8_t> required;
  };
  const Case cases[] = {
      // Frame 0 reads nothing before it: nothing is needed (and the walk
      // pops frame 0 without looking before it).
      {0, {0}},
      {1, {1, 0}},
      // Frame 2 reads slot 1 (frame 1), which read slot 0 (frame 0).
      {2, {1, 1, 0}},
      // The slots as they stand before frame 4: slot 0 from frame 3, slot 1
      // from frame 1, which needs frame 0.
      {4, {1, 1, 0, 1, 0}},
      // Not seen yet: nothing known.
      {7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    index.MarkFramesRequired(c.target);
    EXPECT_EQ(index.frames_required, c.required);
  }
  // A table that would skip a frame is refused.
  EXPECT_FALSE(index.NoteFrame(9, 9, 0).ok());
}

}  // namespace
}  // namespace vog
