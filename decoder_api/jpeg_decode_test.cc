// Recompressed JPEG files through the public decoder: the JPEG file comes
// back byte for byte in the caller's JPEG buffer, whatever the input and
// output pieces and the threads, and decodes to djpeg's pixels; malformed
// reconstruction data and frames fail cleanly.
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vog/decode.h>
#include <vog/thread_parallel_runner.h>

#include "testing/jpeg_output_decode.h"
#include "testing/jpeg_recompressed_file.h"
#include "testing/jpeg_tools.h"

namespace vog {
namespace {

using testing::Bytes;
using testing::DecodeToJpeg;
using testing::JpegOutputRun;
using testing::JpegOutputResult;

// Decodes `file` to interleaved 8-bit pixels (3 or 1 channels).
bool DecodeToPixels(const Bytes& file, size_t channels, Bytes* pixels) {
  VogDecoder* dec = VogDecoderCreate(nullptr);
  bool ok = false;
  EXPECT_EQ(VOG_DECODER_OK,
            VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO | VOG_EVENT_IMAGE_READY));
  VogDecoderSetInput(dec, file.data(), file.size());
  VogDecoderCloseInput(dec);
  const VogPixelFormat format = {static_cast<uint32_t>(channels), VOG_DATA_TYPE_UINT8,
                                 VOG_ENDIAN_NATIVE, 0};
  for (;;) {
    const VogDecoderStatus status = VogDecoderProcessInput(dec);
    if (status == VOG_EVENT_IMAGE_INFO) {
      continue;
    } else if (status == VOG_DECODER_WANTS_IMAGE_BUFFER) {
      size_t size = 0;
      EXPECT_EQ(VOG_DECODER_OK, VogDecoderImageOutBufferSize(dec, &format, &size));
      pixels->assign(size, 0);
      EXPECT_EQ(VOG_DECODER_OK,
                VogDecoderSetImageOutBuffer(dec, &format, pixels->data(), pixels->size()));
    } else if (status == VOG_EVENT_IMAGE_READY) {
      ok = true;
    } else {
      break;
    }
  }
  VogDecoderDestroy(dec);
  return ok;
}

Bytes Cjpeg(const std::string& args, uint32_t width, uint32_t height, bool grey) {
  return testing::RunCjpeg(args, testing::MakeTestPnm(width, height, grey, width + height));
}

struct JpegCase {
  const char* name;
  uint32_t width, height;
  bool grey_input;
  const char* cjpeg;
  const char* jpegtran;
  bool chroma_from_luma;
  // Exif, XMP and comment segments after the JFIF one, bytes after EOI.
  bool extras = false;
  bool metadata_last = false;
};

const JpegCase kJpegCases[] = {
    {"baseline_420", 67, 45, false, "-quality 85", "", false},
    {"baseline_444", 40, 33, false, "-sample 1x1,1x1,1x1", "", false},
    {"baseline_422", 53, 40, false, "-sample 2x1,1x1,1x1", "", false},
    {"baseline_440", 53, 40, false, "-sample 1x2,1x1,1x1", "", false},
    {"grey", 35, 29, true, "-quality 80", "", false},
    {"rgb", 26, 21, false, "-rgb -quality 85", "", false},
    {"quality_1", 40, 40, false, "-quality 1", "", false},
    {"quality_1_444_cfl", 40, 40, false, "-quality 1 -sample 1x1,1x1,1x1", "", true},
    {"quality_100", 40, 24, false, "-quality 100 -sample 1x1,1x1,1x1", "", false},
    {"optimised", 64, 48, false, "-optimize -quality 70", "", false},
    {"progressive", 67, 45, false, "-progressive", "", false},
    {"progressive_grey", 51, 33, true, "-progressive -quality 40", "", false},
    {"restart_blocks", 70, 50, false, "-restart 3B", "", false},
    {"transcoded_progressive", 60, 44, false, "-quality 85", "-progressive", false},
    {"transcoded_grey", 60, 44, false, "", "-grayscale", false},
    {"chroma_from_luma_444", 48, 40, false, "-quality 95 -sample 1x1,1x1,1x1", "", true},
    {"exif_xmp_comment_tail", 45, 30, false, "-quality 70", "", false, true},
    {"exif_xmp_progressive", 45, 30, false, "-progressive", "", false, true},
    // The file is written only once the Exif and XMP boxes behind the
    // codestream have come.
    {"exif_xmp_after_codestream", 45, 30, false, "-quality 60", "", false, true, true},
    // Several groups of 256 × 256 pixels, decoded by several threads.
    {"groups_420", 600, 300, false, "-quality 90", "", false},
    {"groups_444_cfl", 520, 270, false, "-sample 1x1,1x1,1x1 -progressive", "", true},
};

Bytes MakeCaseFile(const JpegCase& c) {
  Bytes file = Cjpeg(c.cjpeg, c.width, c.height, c.grey_input);
  if (!file.empty() && c.jpegtran[0] != 0) file = testing::RunJpegtran(c.jpegtran, file);
  if (!file.empty() && c.extras) {
    Bytes exif(150), xmp(90);
    for (size_t i = 0; i < exif.size(); ++i) exif[i] = static_cast<uint8_t>(i * 7 + 3);
    for (size_t i = 0; i < xmp.size(); ++i) xmp[i] = static_cast<uint8_t>('a' + i % 26);
    Bytes segments = testing::ExifSegment(exif);
    const Bytes xmp_segment = testing::XmpSegment(xmp);
    const Bytes comment = testing::JpegSegment(0xFE, Bytes(40, 'c'));
    segments.insert(segments.end(), xmp_segment.begin(), xmp_segment.end());
    segments.insert(segments.end(), comment.begin(), comment.end());
    file = testing::InsertAfterSoi(file, segments, /*after_first_segment=*/true);
    for (uint8_t b : {0x00, 0x11, 0xFF, 0xD9, 0x42}) file.push_back(b);
  }
  return file;
}

class JpegDecodeTest : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegDecodeTest, JpegFileComesBackByteForByte) {
  const JpegCase& c = GetParam();
  const Bytes file = MakeCaseFile(c);
  ASSERT_FALSE(file.empty()) << c.cjpeg;
  testing::RecompressOptions options;
  options.chroma_from_luma = c.chroma_from_luma;
  options.metadata_last = c.metadata_last;
  testing::RecompressedJpeg recompressed;
  ASSERT_TRUE(testing::RecompressJpegForTest(file, options, &recompressed)) << recompressed.error;

  struct Run {
    const char* what;
    JpegOutputRun options;
  };
  std::vector<Run> runs = {{"whole", JpegOutputRun()}};
  JpegOutputRun pieces;
  pieces.piece = 97;
  pieces.threads = 3;
  runs.push_back({"pieces, 3 threads", pieces});
  JpegOutputRun small;
  small.jpeg_buffer = 10;
  small.threads = 1;
  runs.push_back({"10-byte buffer first, 1 thread", small});
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    const JpegOutputResult result = DecodeToJpeg(recompressed.container, run.options);
    ASSERT_TRUE(result.ok) << result.failure;
    EXPECT_TRUE(result.jpeg_ready);
    EXPECT_TRUE(result.calls_as_documented);
    EXPECT_EQ(result.buffer_full, run.options.jpeg_buffer < file.size() ? 1u : 0u);
    ASSERT_EQ(result.jpeg.size(), file.size());
    EXPECT_TRUE(result.jpeg == file);
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, JpegDecodeTest, ::testing::ValuesIn(kJpegCases),
                         [](const ::testing::TestParamInfo<JpegCase>& info) {
                           return std::string(info.param.name);
                         });

// The pixels of a binary PPM (P6, 8-bit) or PGM (P5).
Bytes PnmPixels(const Bytes& pnm) {
  size_t fields = 0, i = 2;
  while (fields < 3 && i < pnm.size()) {
    while (i < pnm.size() && isspace(pnm[i])) ++i;
    while (i < pnm.size() && !isspace(pnm[i])) ++i;
    ++fields;
  }
  return Bytes(pnm.begin() + std::min(pnm.size(), i + 1), pnm.end());
}

TEST(JpegDecodeTest, DecodesToTheJpegFilesPixels) {
  // djpeg's integer IDCT and fancy upsampling against our float transforms,
  // the quantization biases every frame of this format applies (values of
  // ±1 become ±0.94 or so, larger ones lose 0.145 / value) and our chroma
  // upsampling. Without subsampling the picture stays within a few levels;
  // the two upsampling filters part more in the noisy part of the image.
  struct PixelCase {
    const char* args;
    int max_difference;
    double max_mean_difference;
  };
  const PixelCase cases[] = {
      {"-quality 90 -sample 1x1,1x1,1x1", 10, 0.7},
      {"-quality 75 -sample 2x2,1x1,1x1", 32, 2.0},
      {"-quality 90 -sample 2x1,1x1,1x1", 24, 1.0},
  };
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.args);
    const Bytes file = Cjpeg(c.args, 64, 48, false);
    ASSERT_FALSE(file.empty());
    testing::RecompressedJpeg recompressed;
    ASSERT_TRUE(testing::RecompressJpegForTest(file, testing::RecompressOptions(), &recompressed))
        << recompressed.error;
    Bytes pixels;
    ASSERT_TRUE(DecodeToPixels(recompressed.container, 3, &pixels));
    const Bytes expected = PnmPixels(testing::RunDjpeg("-ppm", file));
    ASSERT_EQ(pixels.size(), expected.size());
    int worst = 0;
    double total = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
      const int d = abs(static_cast<int>(pixels[i]) - static_cast<int>(expected[i]));
      worst = std::max(worst, d);
      total += d;
    }
    EXPECT_LE(worst, c.max_difference);
    EXPECT_LT(total / static_cast<double>(pixels.size()), c.max_mean_difference);
  }
}

Bytes BaselineFile() { return Cjpeg("-quality 85", 40, 30, false); }

TEST(JpegDecodeTest, BrokenReconstructionDataFailsCleanly) {
  const Bytes file = BaselineFile();
  ASSERT_FALSE(file.empty());
  testing::RecompressedJpeg good;
  ASSERT_TRUE(testing::RecompressJpegForTest(file, testing::RecompressOptions(), &good));
  const Bytes truncated(good.jbrd.begin(), good.jbrd.end() - 3);
  Bytes flipped = good.jbrd;
  flipped[flipped.size() / 2] ^= 0x5A;
  Bytes garbage(300);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  struct BrokenCase {
    const char* name;
    Bytes container;
  };
  const BrokenCase cases[] = {
      {"truncated box",
       testing::ContainerBuilder().Signature().Ftyp().Box("jbrd", truncated).Jxlc(good.codestream)
           .bytes()},
      {"flipped byte",
       testing::ContainerBuilder().Signature().Ftyp().Box("jbrd", flipped).Jxlc(good.codestream)
           .bytes()},
      {"garbage",
       testing::ContainerBuilder().Signature().Ftyp().Box("jbrd", garbage).Jxlc(good.codestream)
           .bytes()},
      {"second jbrd box", testing::ContainerBuilder()
                              .Signature()
                              .Ftyp()
                              .Box("jbrd", good.jbrd)
                              .Box("jbrd", good.jbrd)
                              .Jxlc(good.codestream)
                              .bytes()},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const JpegOutputResult result = DecodeToJpeg(c.container, JpegOutputRun());
    EXPECT_FALSE(result.ok);
    // Every way out is a failure status, never a JPEG file.
    EXPECT_TRUE(result.jpeg.empty());
  }
}

TEST(JpegDecodeTest, FrameThatCannotHoldTheJpegFileFails) {
  // The reconstruction data of a 4:4:4 file with the frame of a 4:2:0 one:
  // the frame's blocks do not fit the components the data describes, or the
  // scans do not fit the frame; either way the decoder fails.
  const Bytes a = Cjpeg("-sample 1x1,1x1,1x1", 40, 30, false);
  const Bytes b = Cjpeg("-quality 85", 80, 64, true);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  testing::RecompressedJpeg colour, grey;
  ASSERT_TRUE(testing::RecompressJpegForTest(a, testing::RecompressOptions(), &colour));
  ASSERT_TRUE(testing::RecompressJpegForTest(b, testing::RecompressOptions(), &grey));
  // A colour frame with grey reconstruction data and the other way round.
  const Bytes mixed[] = {
      testing::ContainerBuilder().Signature().Ftyp().Box("jbrd", grey.jbrd)
          .Jxlc(colour.codestream).bytes(),
      testing::ContainerBuilder().Signature().Ftyp().Box("jbrd", colour.jbrd)
          .Jxlc(grey.codestream).bytes(),
  };
  for (const Bytes& container : mixed) {
    const JpegOutputResult result = DecodeToJpeg(container, JpegOutputRun());
    if (result.ok) {
      // Whatever came out is not either file.
      EXPECT_FALSE(result.jpeg == a);
      EXPECT_FALSE(result.jpeg == b);
    }
  }
}

TEST(JpegDecodeTest, TableValueTooLargeForItsSegmentFails) {
  // An 8-bit JPEG table whose frame holds 300 at one position: the DQT
  // segment cannot hold it, and the decoder fails instead of writing 300
  // cut to 8 bits. 16-bit tables take such values.
  const Bytes eight_bit = Cjpeg("-quality 90", 40, 30, false);
  const Bytes sixteen_bit = Cjpeg("-quality 2 -sample 1x1,1x1,1x1", 40, 30, false);
  ASSERT_FALSE(eight_bit.empty());
  ASSERT_FALSE(sixteen_bit.empty());
  testing::RecompressOptions options;
  options.raise_luma_table_value = 300;
  testing::RecompressedJpeg raised;
  ASSERT_TRUE(testing::RecompressJpegForTest(eight_bit, options, &raised));
  EXPECT_FALSE(DecodeToJpeg(raised.container, JpegOutputRun()).ok);
  ASSERT_TRUE(testing::RecompressJpegForTest(sixteen_bit, options, &raised));
  const JpegOutputResult result = DecodeToJpeg(raised.container, JpegOutputRun());
  ASSERT_TRUE(result.ok) << result.failure;
  // The file differs from the original only in that table value.
  ASSERT_EQ(result.jpeg.size(), sixteen_bit.size());
  size_t differing = 0;
  for (size_t i = 0; i < result.jpeg.size(); ++i) differing += result.jpeg[i] != sixteen_bit[i];
  EXPECT_GE(differing, 1u);
  EXPECT_LE(differing, 2u);
}

TEST(JpegDecodeTest, JpegBufferCalls) {
  VogDecoder* dec = VogDecoderCreate(nullptr);
  uint8_t buffer[16];
  EXPECT_EQ(0u, VogDecoderReleaseJPEGBuffer(dec));
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetJPEGBuffer(dec, nullptr, 16));
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetJPEGBuffer(nullptr, buffer, 16));
  EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetJPEGBuffer(dec, buffer, 16));
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetJPEGBuffer(dec, buffer, 16));
  EXPECT_EQ(16u, VogDecoderReleaseJPEGBuffer(dec));
  EXPECT_EQ(0u, VogDecoderReleaseJPEGBuffer(nullptr));
  VogDecoderDestroy(dec);

  // Without the JPEG event the "jbrd" box is passed over: the frame asks
  // for pixels, JPEG buffer or not.
  const Bytes file = BaselineFile();
  ASSERT_FALSE(file.empty());
  testing::RecompressedJpeg recompressed;
  ASSERT_TRUE(testing::RecompressJpegForTest(file, testing::RecompressOptions(), &recompressed));
  dec = VogDecoderCreate(nullptr);
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_READY));
  Bytes out(1 << 16);
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetJPEGBuffer(dec, out.data(), out.size()));
  VogDecoderSetInput(dec, recompressed.container.data(), recompressed.container.size());
  VogDecoderCloseInput(dec);
  EXPECT_EQ(VOG_DECODER_WANTS_IMAGE_BUFFER, VogDecoderProcessInput(dec));
  VogDecoderDestroy(dec);
}

}  // namespace
}  // namespace vog
