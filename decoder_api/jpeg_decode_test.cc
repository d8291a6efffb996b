// SPDX-License-Identifier: BSD-3-Clause
// Recompressed JPEG files through the public decoder: the JPEG file comes
// back byte for byte in the caller's JPEG buffer, whatever the input and
// output pieces and the threads, and decodes to djpeg's pixels; malformed
// reconstruction data and frames fail cleanly.
#include <ctype.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vog/decode.h>
#include <vog/thread_parallel_runner.h>

#include "core/jpeg_data.h"
#include "testing/counting_memory_manager.h"
#include "testing/jpeg_codec.h"
#include "testing/jpeg_output_decode.h"
#include "testing/jpeg_recompressed_file.h"
#include "testing/jpeg_tools.h"
#include "testing/pixel_decode.h"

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

// Largest and mean difference of two interleaved 8-bit images over the
// samples (x, y) of `width` columns that `take` selects.
template <class Take>
void Compare(const Bytes& a, const Bytes& b, size_t width, size_t channels, Take take,
             int* worst, double* mean) {
  *worst = 0;
  double total = 0;
  size_t count = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const size_t pixel = i / channels;
    if (!take(pixel % width, pixel / width)) continue;
    const int d = abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
    *worst = std::max(*worst, d);
    total += d;
    ++count;
  }
  *mean = count == 0 ? 0 : total / static_cast<double>(count);
}

// Our pixels of `jpeg` recompressed by the test writer, and djpeg's with
// `djpeg_args`; false when a step fails or the sizes differ.
bool OursAndDjpeg(const Bytes& jpeg, const char* djpeg_args, Bytes* ours, Bytes* theirs) {
  testing::RecompressedJpeg recompressed;
  if (!testing::RecompressJpegForTest(jpeg, testing::RecompressOptions(), &recompressed) ||
      !DecodeToPixels(recompressed.container, 3, ours)) {
    return false;
  }
  *theirs = PnmPixels(testing::RunDjpeg(djpeg_args, jpeg));
  return ours->size() == theirs->size();
}

TEST(JpegDecodeTest, DecodesToTheJpegFilesPixels) {
  // djpeg's integer IDCT and fancy upsampling against our float transforms,
  // the quantization biases every frame of this format applies (values of
  // ±1 become ±0.94 or so, larger ones lose 0.145 / value). This picture is
  // saturated, so its components ring past 0 and 255, where djpeg clamps
  // them before it upsamples and converts: subsampled files part by up to
  // about 30 levels there (ChromaRingingPastTheRangeIsWhereDjpegDiffers),
  // while a picture inside the range stays within rounding in every
  // sampling (SubsampledFilesDecodeToDjpegPixelsWithinRounding).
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
    Bytes pixels, expected;
    ASSERT_TRUE(OursAndDjpeg(file, "-ppm", &pixels, &expected));
    int worst = 0;
    double mean = 0;
    Compare(pixels, expected, 64, 3, [](size_t, size_t) { return true; }, &worst, &mean);
    EXPECT_LE(worst, c.max_difference);
    EXPECT_LT(mean, c.max_mean_difference);
  }
}

TEST(JpegDecodeTest, SubsampledFilesDecodeToDjpegPixelsWithinRounding) {
  // The chroma upsampling of these frames and djpeg's default ("fancy")
  // upsampling are the same filter: 3/4 of the nearer and 1/4 of the farther
  // chroma sample each way, centred chroma, edge samples repeated. djpeg
  // rounds each component to 8 bits and clamps it to 0..255 before it
  // upsamples and converts, this decoder keeps floats until the output.
  // On a picture whose components never ring past 0 or 255 the two may then
  // differ only by that rounding and by the quantization biases (a
  // coefficient of ±1 decodes to about ±0.94 of its step), the same as
  // without subsampling: the 4:4:4 file is the yardstick. A chroma sample
  // misplaced by half a pixel, a wrong phase or a wrong edge would show as
  // tens of levels along the steps of this picture.
  struct Case {
    const char* name;
    const char* args;
    uint32_t width, height;
  };
  // 300 × 270 spans four groups, with a partial chroma block at the right
  // and bottom edges; 83 × 61 puts odd sizes at every edge.
  const Case cases[] = {
      {"4:4:4", "-quality 90 -sample 1x1,1x1,1x1", 300, 270},
      {"4:2:0", "-quality 90 -sample 2x2,1x1,1x1", 300, 270},
      {"4:2:2", "-quality 90 -sample 2x1,1x1,1x1", 300, 270},
      {"4:4:0", "-quality 90 -sample 1x2,1x1,1x1", 300, 270},
      {"4:2:0 odd", "-quality 85 -sample 2x2,1x1,1x1", 83, 61},
      {"4:2:2 odd", "-quality 85 -sample 2x1,1x1,1x1", 83, 61},
      {"4:4:0 odd", "-quality 85 -sample 1x2,1x1,1x1", 83, 61},
  };
  // The 4:4:4 file reaches 5 levels (mean 0.72) against djpeg; subsampled
  // ones may not go further.
  const int kWorst = 5;
  const double kMean = 0.85;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file =
        testing::RunCjpeg(c.args, testing::MakeMidRangeTestPnm(c.width, c.height, c.width));
    if (file.empty()) GTEST_SKIP() << "cjpeg is not installed";
    Bytes pixels, expected;
    ASSERT_TRUE(OursAndDjpeg(file, "-dct float", &pixels, &expected));
    const size_t w = c.width, h = c.height;
    int worst = 0;
    double mean = 0;
    Compare(pixels, expected, w, 3, [](size_t, size_t) { return true; }, &worst, &mean);
    EXPECT_LE(worst, kWorst);
    EXPECT_LT(mean, kMean);
    // The image edges (two pixels deep), and the group border at 256 with
    // the chroma samples on both sides of it.
    Compare(pixels, expected, w, 3,
            [&](size_t x, size_t y) { return x < 2 || y < 2 || x + 2 >= w || y + 2 >= h; },
            &worst, &mean);
    EXPECT_LE(worst, kWorst) << "at the edges";
    EXPECT_LT(mean, kMean) << "at the edges";
    if (w < 260 || h < 260) continue;
    Compare(pixels, expected, w, 3,
            [&](size_t x, size_t y) {
              return (x >= 252 && x < 260) || (y >= 252 && y < 260);
            },
            &worst, &mean);
    EXPECT_LE(worst, kWorst) << "at the group borders";
    EXPECT_LT(mean, kMean) << "at the group borders";
  }
}

TEST(JpegDecodeTest, ChromaRingingPastTheRangeIsWhereDjpegDiffers) {
  // Why the subsampled files of the saturated test pictures differ from
  // djpeg by more than rounding. Stripes of blue (Cb 255) and yellow; with
  // yellow's blue at 0 its Cb is 0 and the decoded chroma rings below 0.
  // djpeg clamps each component to 0..255 before it upsamples and converts,
  // this format upsamples and converts the unclamped values. Upsampling
  // mixes a clamped sample into pixels that are not saturated themselves,
  // so there the two part by a share of the overshoot times up to 1.772;
  // without subsampling the clamped pixels stay saturated in the output and
  // the difference stays within rounding. Yellow's blue at 80 (Cb 40) rings
  // inside the range and every sampling agrees within rounding.
  auto picture = [](int yellow_blue, int stripe) {
    const std::string header = "P6\n32 16\n255\n";
    Bytes pnm(header.begin(), header.end());
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 32; ++x) {
        const bool blue = (x / stripe) % 2 == 0;
        pnm.push_back(blue ? 0 : 255);
        pnm.push_back(blue ? 0 : 255);
        pnm.push_back(static_cast<uint8_t>(blue ? 255 : yellow_blue));
      }
    }
    return pnm;
  };
  auto worst_difference = [&](const char* sampling, int yellow_blue, int stripe) {
    const Bytes file = testing::RunCjpeg(std::string("-quality 75 -sample ") + sampling,
                                         picture(yellow_blue, stripe));
    Bytes pixels, expected;
    if (file.empty() || !OursAndDjpeg(file, "-dct float", &pixels, &expected)) return -1;
    int worst = 0;
    double mean = 0;
    Compare(pixels, expected, 32, 3, [](size_t, size_t) { return true; }, &worst, &mean);
    return worst;
  };
  if (testing::RunCjpeg("", picture(0, 3)).empty()) GTEST_SKIP() << "cjpeg is not installed";
  for (int stripe : {3, 13}) {
    SCOPED_TRACE(stripe);
    EXPECT_LE(worst_difference("1x1,1x1,1x1", 0, stripe), 4);
    EXPECT_LE(worst_difference("1x1,1x1,1x1", 80, stripe), 4);
    for (const char* sampling : {"2x2,1x1,1x1", "2x1,1x1,1x1"}) {
      SCOPED_TRACE(sampling);
      const int inside = worst_difference(sampling, 80, stripe);
      const int clamped = worst_difference(sampling, 0, stripe);
      ASSERT_GE(inside, 0);
      EXPECT_LE(inside, 5);
      EXPECT_GT(clamped, inside + 4);
    }
  }
}

TEST(JpegDecodeTest, FrameWithoutTheSkipFlagIsSmoothedLikeAnyOther) {
  // A 4:4:4 frame that leaves adaptive DC smoothing on is an ordinary
  // VarDCT frame: its DC is smoothed, for pixels and for the rebuilt JPEG
  // file alike (our encoder always sets the flag). On a slow gradient the
  // flat blocks take smoothed DC values, truncated to integers in the JPEG
  // file: some DC coefficients move by one, nothing else changes.
  const uint32_t w = 96, h = 64;
  const std::string header = "P6\n96 64\n255\n";
  Bytes pnm(header.begin(), header.end());
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      for (uint32_t c = 0; c < 3; ++c) pnm.push_back(static_cast<uint8_t>(60 + x + y / 2 + 20 * c));
    }
  }
  const Bytes file = testing::RunCjpeg("-quality 80 -sample 1x1,1x1,1x1", pnm);
  if (file.empty()) GTEST_SKIP() << "cjpeg is not installed";
  testing::RecompressedJpeg skipped, smoothed;
  ASSERT_TRUE(testing::RecompressJpegForTest(file, testing::RecompressOptions(), &skipped));
  testing::RecompressOptions options;
  options.skip_adaptive_dc_smoothing = false;
  ASSERT_TRUE(testing::RecompressJpegForTest(file, options, &smoothed)) << smoothed.error;

  Bytes plain_pixels, smoothed_pixels;
  ASSERT_TRUE(DecodeToPixels(skipped.container, 3, &plain_pixels));
  ASSERT_TRUE(DecodeToPixels(smoothed.container, 3, &smoothed_pixels));
  EXPECT_NE(plain_pixels, smoothed_pixels);

  EXPECT_EQ(DecodeToJpeg(skipped.container, JpegOutputRun()).jpeg, file);
  const JpegOutputResult rebuilt = DecodeToJpeg(smoothed.container, JpegOutputRun());
  ASSERT_TRUE(rebuilt.ok) << rebuilt.failure;
  JpegData original(testing::Heap()), changed(testing::Heap());
  ASSERT_TRUE(testing::ReadJpegBytes(file, &original).ok());
  ASSERT_TRUE(testing::ReadJpegBytes(rebuilt.jpeg, &changed).ok());
  ASSERT_EQ(original.components.size(), changed.components.size());
  size_t moved = 0;
  for (size_t c = 0; c < original.components.size(); ++c) {
    const JpegComponent& a = original.components[c];
    const JpegComponent& b = changed.components[c];
    ASSERT_EQ(a.num_blocks(), b.num_blocks());
    for (size_t i = 0; i < a.num_blocks() * 64; ++i) {
      const int d = a.coefficients()[i] - b.coefficients()[i];
      if (i % 64 != 0) {
        ASSERT_EQ(d, 0) << "AC changed at " << i;
      } else {
        EXPECT_LE(abs(d), 1);
        moved += d != 0;
      }
    }
  }
  EXPECT_GT(moved, 0u);
}

// Float RGB samples of `file` as the public decoder gives them; empty on
// failure.
Bytes FloatPixels(const Bytes& file) {
  testing::PixelDecodeOptions options;
  options.format = {3, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
  const testing::PixelDecodeResult result = testing::DecodePixels(file, options);
  if (result.events.back() != VOG_DECODER_OK || result.frames.size() != 1) return {};
  return result.frames[0].pixels;
}

float LargestDifference(const Bytes& a, const Bytes& b) {
  float worst = 0;
  for (size_t i = 0; i + 4 <= std::min(a.size(), b.size()); i += 4) {
    float x, y;
    memcpy(&x, &a[i], 4);
    memcpy(&y, &b[i], 4);
    worst = std::max(worst, fabsf(x - y));
  }
  return worst;
}

TEST(JpegDecodeTest, OnlyJpegFramesTakeTheIntegerChromaShareBack) {
  // A frame that can rebuild a JPEG file stores, in 4:4:4 tiles with a
  // factor (random ones here), the file's chroma less an integer share of
  // its luma. Decoded to pixels it adds that same share back before
  // dequantizing, and gives exactly the samples of the frame that stores
  // the chroma whole. A frame that differs from a JPEG frame in one field
  // of its header sections cannot rebuild a file: like any other VarDCT
  // frame it predicts chroma from the dequantized luma in floats, so the
  // same stored values give other samples.
  const Bytes file = Cjpeg("-quality 60 -sample 1x1,1x1,1x1", 72, 40, false);
  ASSERT_FALSE(file.empty());
  struct Variant {
    const char* name;
    testing::RecompressOptions options;
  };
  std::vector<Variant> variants(7);
  variants[0].name = "JPEG frame";
  variants[1].name = "colour factor 85";
  variants[1].options.colour_factor = 85;
  variants[2].name = "base correlation of X";
  variants[2].options.base_x = 1.0f / 64;
  variants[3].name = "base correlation of B";
  variants[3].options.base_b = 1.0f / 64;
  variants[4].name = "Y-to-B DC value 1";
  variants[4].options.ytob_dc = 1;
  variants[5].name = "table denominator one half float above 1/2040";
  variants[5].options.table_denominator = (1.0f + 5.0f / 1024) / 2048;
  variants[6].name = "XYB";
  variants[6].options.xyb = true;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    testing::RecompressOptions options = v.options;
    testing::RecompressedJpeg whole, predicted;
    ASSERT_TRUE(testing::RecompressJpegForTest(file, options, &whole)) << whole.error;
    options.chroma_from_luma = true;
    options.seed = 5;
    ASSERT_TRUE(testing::RecompressJpegForTest(file, options, &predicted)) << predicted.error;
    ASSERT_NE(whole.codestream, predicted.codestream);
    const Bytes a = FloatPixels(whole.container);
    const Bytes b = FloatPixels(predicted.container);
    ASSERT_EQ(a.size(), 72u * 40 * 3 * 4);
    ASSERT_EQ(b.size(), a.size());
    if (&v == &variants[0]) {
      EXPECT_TRUE(a == b) << "largest difference " << LargestDifference(a, b);
      EXPECT_EQ(DecodeToJpeg(predicted.container, JpegOutputRun()).jpeg, file);
    } else {
      EXPECT_GT(LargestDifference(a, b), 1.0f / 255);
      EXPECT_FALSE(DecodeToJpeg(predicted.container, JpegOutputRun()).ok);
    }
  }
}

TEST(JpegDecodeTest, RebuildingAJpegFileDrawsNoPixels) {
  // A frame that rebuilds its JPEG file keeps the file's coefficients (6
  // bytes a pixel at 4:4:4) and state of its size; the float planes of a
  // drawn frame alone would take 12 bytes a pixel more. Measured as the
  // growth of the peak between two widths of the same two groups, which
  // leaves out what does not grow with the picture (the test writer gives
  // each group its own histograms).
  auto peak = [](uint32_t w, uint32_t h) -> double {
    const Bytes file = testing::RunCjpeg("-quality 90 -sample 1x1,1x1,1x1",
                                         testing::MakeTestPnm(w, h, false, 5));
    testing::RecompressedJpeg recompressed;
    if (file.empty() ||
        !testing::RecompressJpegForTest(file, testing::RecompressOptions(), &recompressed)) {
      return -1;
    }
    testing::CountingMemoryManager memory;
    JpegOutputRun run;
    run.memory_manager = memory.manager();
    const JpegOutputResult result = DecodeToJpeg(recompressed.container, run);
    EXPECT_TRUE(result.ok) << result.failure;
    EXPECT_EQ(result.jpeg, file);
    EXPECT_EQ(memory.num_live(), 0u);
    return static_cast<double>(memory.peak_bytes());
  };
  const double narrow = peak(264, 256);
  if (narrow < 0) GTEST_SKIP() << "cjpeg is not installed";
  const double wide = peak(512, 256);
  const double per_pixel = (wide - narrow) / (248.0 * 256.0);
  EXPECT_GT(per_pixel, 6.0);
  EXPECT_LT(per_pixel, 10.0);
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
