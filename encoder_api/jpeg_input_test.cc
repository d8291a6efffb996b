// SPDX-License-Identifier: BSD-3-Clause
// The JPEG front end: colour encodings from ICC chunks, Exif and XMP
// payloads, chroma subsampling, colour transforms and the files it refuses.
#include "encoder_api/jpeg_input.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoder_api/jpeg_reader.h"
#include "testing/bundle_bits.h"
#include "testing/jpeg_codec.h"
#include "testing/jpeg_tools.h"
#include "testing/read_file.h"

namespace vog {
namespace {

using testing::Heap;
using Bytes = std::vector<uint8_t>;

// The 32 by 24 size is what GreyJpeg checks in the size header and the model.
Bytes Cjpeg(const char* args, bool grey = false) {
  return testing::RunCjpeg(args, testing::MakeTestPnm(32, 24, grey, 5));
}

Bytes Write(const JpegData& jpeg) {
  // Starts as an error, so a writer that never set the status would fail the check below.
  Status status = STATUS_ERROR;
  const Bytes out = testing::WriteJpegBytes(jpeg, &status);
  EXPECT_TRUE(status.ok());
  return out;
}

TEST(JpegInputTest, ColourEncodingFromIccChunks) {
  const Bytes srgb = testing::ReadFileBytes(std::string(testing::kSystemIccProfileDir) + "/sRGB.icc");
  // The profile comes from a system package, so a machine without it skips the test instead of
  // failing.
  if (srgb.empty()) GTEST_SKIP() << "icc-profiles-free is not installed";
  const Bytes file = testing::InsertAfterSoi(Cjpeg(""), testing::IccSegments(srgb, 1000), true);
  JpegInputImage image(Heap());
  ASSERT_TRUE(AddJpegFrameData(file.data(), file.size(), &image).ok());
  // The chunks must join back into the exact profile bytes, with no header bytes left between
  // them.
  EXPECT_EQ(image.metadata.colour_encoding.icc, srgb);
  EXPECT_FALSE(image.metadata.colour_encoding.IsGrey());

  // Chunks 1 and 3 of 3: the default encoding, not a failure.
  const Bytes chunks = testing::IccSegments(srgb, (srgb.size() + 2) / 3);
  std::vector<Bytes> segments;
  for (size_t at = 0; at < chunks.size();) {
    // The marker takes 2 bytes, and the big-endian length after it counts itself but not the
    // marker. Length bytes 0x04 0x1A mean 1050, so the next segment starts 1052 bytes on.
    const size_t end = at + 2 + ((chunks[at + 2] << 8) | chunks[at + 3]);
    segments.emplace_back(chunks.begin() + static_cast<long>(at), chunks.begin() + static_cast<long>(end));
    at = end;
  }
  ASSERT_EQ(segments.size(), 3u);
  // Segment 1 is left out while both kept chunks still announce a count of 3, so CollectIccChunks
  // meets number 3 where it expects 2.
  Bytes broken = segments[0];
  broken.insert(broken.end(), segments[2].begin(), segments[2].end());
  const Bytes broken_file = testing::InsertAfterSoi(Cjpeg(""), broken, true);
  JpegInputImage fallback(Heap());
  ASSERT_TRUE(AddJpegFrameData(broken_file.data(), broken_file.size(), &fallback).ok());
  EXPECT_TRUE(fallback.metadata.colour_encoding.IsSrgb());
  EXPECT_TRUE(fallback.metadata.colour_encoding.icc != srgb);
}

TEST(JpegInputTest, GreyJpeg) {
  const Bytes file = Cjpeg("", true);
  JpegInputImage image(Heap());
  ASSERT_TRUE(AddJpegFrameData(file.data(), file.size(), &image).ok());
  EXPECT_TRUE(image.metadata.colour_encoding.IsGrey());
  ASSERT_EQ(image.frames.size(), 1u);
  const ImagePack& frame = image.frames[0];
  // A grey file gets kYCbCr, not kNone, although it has no chroma.
  EXPECT_EQ(frame.colour_transform, ColourTransform::kYCbCr);
  // All three channels take their mode from the single component, so none may be left unset.
  for (size_t c = 0; c < 3; ++c) EXPECT_EQ(frame.chroma_subsampling.channel_mode[c], 0u);
  EXPECT_EQ(image.metadata.bit_depth.bits_per_sample, 8u);
  EXPECT_EQ(image.metadata.IntensityTarget(), 255.0f);
  EXPECT_EQ(image.size.XSize(), 32u);
  ASSERT_NE(frame.jpeg_data, nullptr);
  EXPECT_EQ(frame.jpeg_data->width, 32u);
  EXPECT_EQ(frame.jpeg_data->height, 24u);
  // Coded from the coefficients: no pixel planes.
  EXPECT_EQ(frame.colour().xsize(), 0u);
}

TEST(JpegInputTest, ChromaSubsamplingModes) {
  struct Case {
    const char* sample;
    uint32_t luma_mode;  // channel 1
    uint32_t max_hshift;
    uint32_t max_vshift;
  };
  // Factors are listed in component order, luma first, while the modes are stored by channel,
  // where luma is channel 1. That is why only channel 1 varies between the cases.
  const Case cases[] = {{"1x1,1x1,1x1", 0, 0, 0}, {"2x2,1x1,1x1", 1, 1, 1},
                        {"2x1,1x1,1x1", 2, 1, 0}, {"1x2,1x1,1x1", 3, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    const Bytes file = Cjpeg((std::string("-sample ") + c.sample).c_str());
    JpegInputImage image(Heap());
    ASSERT_TRUE(AddJpegFrameData(file.data(), file.size(), &image).ok());
    const ChromaSubsampling& cs = image.frames[0].chroma_subsampling;
    EXPECT_EQ(cs.channel_mode[0], 0u);
    EXPECT_EQ(cs.channel_mode[1], c.luma_mode);
    EXPECT_EQ(cs.channel_mode[2], 0u);
    // The maxima follow from the luma mode alone, since the 1x1 chroma components add no shift:
    // 2x1 gives 1 and 0.
    EXPECT_EQ(cs.max_hshift, c.max_hshift);
    EXPECT_EQ(cs.max_vshift, c.max_vshift);
  }
  // Factors of 4 have no mode.
  const Bytes file = Cjpeg("-sample 4x1,1x1,1x1");
  JpegInputImage image(Heap());
  EXPECT_FALSE(AddJpegFrameData(file.data(), file.size(), &image).ok());
}

TEST(JpegInputTest, ColourTransforms) {
  // cjpeg -rgb writes an Adobe segment with transform 0 and ids R, G, B.
  JpegData rgb(Heap());
  const Bytes rgb_file = Cjpeg("-rgb");
  ASSERT_TRUE(ReadJpeg(rgb_file.data(), rgb_file.size(), JpegReadMode::kAll, &rgb).ok());
  // JpegColourTransform never sets kXyb, so a match below proves that the value was written.
  ColourTransform transform = ColourTransform::kXyb;
  ASSERT_TRUE(JpegColourTransform(rgb, &transform).ok());
  EXPECT_EQ(transform, ColourTransform::kNone);

  JpegData ycbcr(Heap());
  const Bytes ycbcr_file = Cjpeg("");
  ASSERT_TRUE(ReadJpeg(ycbcr_file.data(), ycbcr_file.size(), JpegReadMode::kAll, &ycbcr).ok());
  // `transform` still holds kNone from the RGB file, so this result too must be freshly written.
  ASSERT_TRUE(JpegColourTransform(ycbcr, &transform).ok());
  EXPECT_EQ(transform, ColourTransform::kYCbCr);

  // Identifiers R, G, B and no APP0 or APP14: none; with a JFIF APP0: YCbCr.
  JpegData ids(Heap());
  // Reads the same YCbCr file again and changes only the identifiers, so that any difference in
  // the result comes from them. The first call shows that APP0 outranks them.
  ASSERT_TRUE(ReadJpeg(ycbcr_file.data(), ycbcr_file.size(), JpegReadMode::kAll, &ids).ok());
  ids.components[0].id = 'R';
  ids.components[1].id = 'G';
  ids.components[2].id = 'B';
  ASSERT_TRUE(JpegColourTransform(ids, &transform).ok());
  EXPECT_EQ(transform, ColourTransform::kYCbCr);
  // Makes sure that the marker erased next really is the APP0.
  ASSERT_EQ(ids.marker_order[0], 0xE0);
  ids.marker_order.erase(ids.marker_order.begin());
  // The payload has to go together with its marker, because JpegColourTransform pairs the two
  // lists by position.
  ids.app_data.erase(ids.app_data.begin());
  ASSERT_TRUE(JpegColourTransform(ids, &transform).ok());
  EXPECT_EQ(transform, ColourTransform::kNone);
}

TEST(JpegInputTest, OnlyTheFirstExifAndXmpAreTaken) {
  // Joins two Exif and two XMP segments with different payloads, so that taking the second of
  // either kind would show in the result.
  const Bytes segments = [] {
    Bytes s = testing::ExifSegment({1, 2, 3});
    for (const Bytes& more : {testing::ExifSegment({4, 5}), testing::XmpSegment({'<', 'x', '>'}),
                              testing::XmpSegment({'<', 'y', '>'})}) {
      s.insert(s.end(), more.begin(), more.end());
    }
    return s;
  }();
  const Bytes file = testing::InsertAfterSoi(Cjpeg(""), segments, true);
  JpegInputImage image(Heap());
  ASSERT_TRUE(AddJpegFrameData(file.data(), file.size(), &image).ok());
  // The expected bytes are the bare payloads: TakeFirstMetadata drops the segment header and
  // signature.
  EXPECT_EQ(image.exif, (Bytes{1, 2, 3}));
  EXPECT_EQ(image.xmp, (Bytes{'<', 'x', '>'}));
}

TEST(JpegInputTest, RefusedFiles) {
  // Four components (CMYK-like), written by our writer from a model.
  JpegData cmyk(Heap());
  // With 1x1 sampling throughout, the components have equal block counts, so the fourth one below
  // can copy the dimensions of the first.
  const Bytes base = Cjpeg("-sample 1x1,1x1,1x1");
  ASSERT_TRUE(ReadJpeg(base.data(), base.size(), JpegReadMode::kAll, &cmyk).ok());
  cmyk.components.emplace_back();
  JpegComponent& k = cmyk.components.back();
  k.id = 4;
  k.quant_idx = 1;
  k.width_in_blocks = cmyk.components[0].width_in_blocks;
  k.height_in_blocks = cmyk.components[0].height_in_blocks;
  ASSERT_TRUE(k.AllocateCoefficients(Heap()).ok());
  // The scan must list the new component as well, or its coefficients would belong to no scan.
  cmyk.scan_info[0].num_components = 4;
  cmyk.scan_info[0].components[3] = {3, 1, 1};
  const Bytes cmyk_file = Write(cmyk);
  JpegData check(Heap());
  // Reading the file on its own succeeds, so the refusal below comes from the steps after ReadJpeg
  // and not from a malformed file.
  ASSERT_TRUE(ReadJpeg(cmyk_file.data(), cmyk_file.size(), JpegReadMode::kAll, &check).ok());
  JpegInputImage image(Heap());
  EXPECT_FALSE(AddJpegFrameData(cmyk_file.data(), cmyk_file.size(), &image).ok());

  // DC values the decoder cannot give back.
  for (int16_t dc : {int16_t{2047}, int16_t{2048}, int16_t{-2047}, int16_t{-2048}}) {
    SCOPED_TRACE(dc);
    JpegData model(Heap());
    ASSERT_TRUE(ReadJpeg(base.data(), base.size(), JpegReadMode::kAll, &model).ok());
    // cjpeg's DC tables stop at category 11 (differences up to 2047): the
    // first block takes half the value, every other block of the
    // component the value itself.
    JpegComponent& luma = model.components[0];
    // For 2048 the first block holds 1024 and the next 2048, so the largest coded difference is
    // 1024 and the file can be written although the value itself is out of range. For -2047 the
    // half truncates to -1023, leaving a difference of -1024.
    for (size_t b = 0; b < luma.num_blocks(); ++b) luma.coefficients()[64 * b] = b == 0 ? dc / 2 : dc;
    const Bytes file = Write(model);
    JpegInputImage dc_image(Heap());
    // Both limits belong to the accepted range: 2047 and -2047 pass, and one step beyond either is
    // refused by CheckJpegDcRange.
    EXPECT_EQ(AddJpegFrameData(file.data(), file.size(), &dc_image).ok(), dc >= -2047 && dc <= 2047);
  }

  // Starts with 0xFF like a JPEG, but the second byte is that of the end marker, so the check on
  // the first two bytes refuses it before any reading.
  const Bytes not_jpeg = {0xFF, 0xD9, 0, 0};
  JpegInputImage none(Heap());
  EXPECT_FALSE(AddJpegFrameData(not_jpeg.data(), not_jpeg.size(), &none).ok());
}

}  // namespace
}  // namespace vog
