// SPDX-License-Identifier: BSD-3-Clause
// Recompressed JPEG files: the frame header of a JPEG frame bit by bit, the
// integer chroma from luma, whole files through VogEncoderAddJPEGFrame that
// decode to djpeg's pixels, and the files and calls that must fail.
#include "encoder_api/jpeg_frame_encoder.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vog/encode.h>

#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/fields.h"
#include "encoder_api/encoder_test_helpers.h"
#include "encoder_api/jpeg_file_round_trip.h"
#include "encoder_api/jpeg_frame_cfl.h"
#include "encoder_api/jpeg_reader.h"
#include "testing/codestream_reader.h"
#include "testing/counting_memory_manager.h"
#include "testing/modular_test_image.h"
#include "testing/jpeg_codec.h"
#include "testing/jpeg_tools.h"
#include "testing/pixel_decode.h"
#include "testing/read_file.h"

namespace vog {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::Heap;

Bytes Cjpeg(const std::string& args, uint32_t width, uint32_t height, bool grey,
            uint32_t seed = 3) {
  return testing::RunCjpeg(args, testing::MakeTestPnm(width, height, grey, seed));
}

using RecompressOptions = testing::JpegRecompressOptions;

Bytes Recompress(const Bytes& jpeg, const RecompressOptions& options, int* error = nullptr) {
  return testing::RecompressJpegFile(jpeg, options, error);
}

// The samples of a binary PNM (P5 or P6).
Bytes PnmSamples(const Bytes& pnm, size_t* channels) {
  if (pnm.size() < 2 || pnm[0] != 'P') return {};
  *channels = pnm[1] == '5' ? 1 : 3;
  size_t pos = 2;
  int fields = 0;
  while (fields < 3 && pos < pnm.size()) {
    while (pos < pnm.size() && (pnm[pos] == ' ' || pnm[pos] == '\n' || pnm[pos] == '\r' ||
                                pnm[pos] == '\t')) {
      ++pos;
    }
    if (pos < pnm.size() && pnm[pos] == '#') {
      while (pos < pnm.size() && pnm[pos] != '\n') ++pos;
      continue;
    }
    while (pos < pnm.size() && pnm[pos] >= '0' && pnm[pos] <= '9') ++pos;
    ++fields;
  }
  ++pos;
  return Bytes(pnm.begin() + static_cast<std::ptrdiff_t>(std::min(pos, pnm.size())), pnm.end());
}

struct Difference {
  int max = 0;
  double mean = 0;
};

// Our decoder's 8-bit pixels of `file` against djpeg's of `jpeg`.
Difference CompareWithDjpeg(const Bytes& file, const Bytes& jpeg, bool* ok) {
  *ok = false;
  size_t channels = 0;
  const Bytes reference = PnmSamples(testing::RunDjpeg("-dct float", jpeg), &channels);
  if (reference.empty()) return {};
  testing::PixelDecodeOptions options;
  options.format = {static_cast<uint32_t>(channels), VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  const testing::PixelDecodeResult decoded = testing::DecodePixels(file, options);
  if (decoded.frames.size() != 1 || decoded.events.back() != VOG_DECODER_OK) return {};
  const Bytes& pixels = decoded.frames[0].pixels;
  if (pixels.size() != reference.size()) return {};
  Difference d;
  uint64_t sum = 0;
  for (size_t i = 0; i < pixels.size(); ++i) {
    const int diff = abs(int{pixels[i]} - int{reference[i]});
    d.max = std::max(d.max, diff);
    sum += static_cast<uint64_t>(diff);
  }
  d.mean = static_cast<double>(sum) / static_cast<double>(pixels.size());
  *ok = true;
  return d;
}

Bytes RebuildJpeg(const Bytes& file, size_t chunk, size_t buffer_size, bool threads) {
  return testing::RebuildJpegFile(file, chunk, buffer_size, threads);
}

// Packs (bit count, value) fields least significant bit first.
Bytes PackBits(const std::vector<std::pair<int, uint32_t>>& fields, size_t* bits) {
  Bytes out;
  *bits = 0;
  for (const auto& field : fields) {
    for (int i = 0; i < field.first; ++i) {
      if (*bits % 8 == 0) out.push_back(0);
      out.back() |= static_cast<uint8_t>(((field.second >> i) & 1) << (*bits % 8));
      ++*bits;
    }
  }
  return out;
}

TEST(JpegFrameEncoderTest, FrameHeaderBits) {
  // A JFIF file of 4:2:0 sampling: YCbCr, luma 2×2, chroma 1×1.
  const Bytes file = Cjpeg("-quality 90 -sample 2x2,1x1,1x1", 40, 24, false);
  if (file.empty()) GTEST_SKIP() << "cjpeg is not installed";
  JpegData jpeg(Heap());
  ASSERT_TRUE(ReadJpeg(file.data(), file.size(), JpegReadMode::kAll, &jpeg).ok());
  CodestreamMetadata metadata;
  ASSERT_TRUE(metadata.size.Set(40, 24).ok());
  metadata.image_metadata.xyb_encoded = false;
  FrameHeader header(&metadata);
  FrameEncodeInfo info;
  ASSERT_TRUE(BuildJpegFrameHeader(jpeg, CompressionParams(), info, PassLayout(), &header).ok());
  BitWriter writer(Heap());
  ASSERT_TRUE(WriteBundle(&header, &writer, 0, nullptr).ok());
  size_t bits = 0;
  const Bytes expected = PackBits(
      {
          {1, 0},    // not all default
          {2, 0},    // regular frame
          {1, 0},    // VarDCT
          {2, 2},    // flags: U64 selector 2 ...
          {8, 111},  // ... 17 + 111 = 128, skip adaptive DC smoothing
          {1, 1},    // YCbCr
          {2, 0},    // X (Cb) full resolution of the chroma grid
          {2, 1},    // Y (luma 2×2): both directions
          {2, 0},    // B (Cr)
          {2, 0},    // upsampling 1
          {2, 0},    // one pass
          {1, 0},    // the image's size and origin
          {2, 0},    // blend mode replace
          {1, 1},    // last frame
          {2, 0},    // no name
          {1, 0},    // restoration filter not all default
          {1, 0},    // no gaborish
          {2, 0},    // no EPF
          {2, 0},    // restoration filter extensions
          {2, 0},    // frame header extensions
      },
      &bits);
  ASSERT_EQ(writer.BitsWritten(), bits);
  ASSERT_TRUE(writer.ZeroPadToByte(0, nullptr).ok());
  EXPECT_EQ(Bytes(writer.data(), writer.data() + writer.WrittenBytes()), expected);
}

TEST(JpegFrameEncoderTest, ChromaResidualUses64BitProducts) {
  struct Case {
    int64_t chroma, luma;
    int32_t factor;
    int64_t ratio;
    int64_t expected;
  };
  // a = f·2048/84 toward zero; r = (a·ratio + 1024) >> 11; c − ((y·r + 1024) >> 11).
  const Case cases[] = {
      {5, 7, 0, 2048, 5},                  // factor 0: no prediction
      {10, 20, 42, 2048, 0},               // a = 1024, r = 1024: 10 − 10
      {-10, 20, -42, 2048, 0},             // a = −1024, r = −1024: −10 + 10
      {3, 100, 1, 2048, 2},                // a = 24, r = 24: (2400 + 1024) >> 11 = 1
      // 16-bit tables: a × ratio = 3096 × 65535 × 2048 needs 39 bits.
      {0, 2047, 127, 65535LL * 2048, -202797290},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(JpegChromaResidual(c.chroma, c.luma, c.factor, c.ratio), c.expected);
  }
  uint32_t qt[3][64];
  for (size_t i = 0; i < 64; ++i) {
    qt[0][i] = 1;
    qt[1][i] = 65535;
    qt[2][i] = i == 5 ? 65535 : 2;
  }
  int64_t ratios[3][64];
  JpegChromaFromLumaRatios(qt, ratios);
  EXPECT_EQ(ratios[0][0], 65535LL * 2048);
  EXPECT_EQ(ratios[1][0], 2048);
  EXPECT_EQ(ratios[2][5], 2048);
  EXPECT_EQ(ratios[2][6], 65535LL * 1024);
}

TEST(JpegFrameEncoderTest, TileFactorFollowsTheChroma) {
  // Chroma that is luma / 2 (ratio 1) asks for factor 42: every factor from
  // 40 to 44 keeps all coefficients within half a step, the first is taken.
  // Chroma of zeros keeps 0, and so does a tile without luma.
  int64_t ratios[64];
  for (int64_t& r : ratios) r = 2048;
  std::vector<int16_t> luma(64 * 4), half(64 * 4), zero(64 * 4, 0);
  for (size_t i = 0; i < luma.size(); ++i) {
    luma[i] = static_cast<int16_t>(2 * (static_cast<int>((i * 37) % 41) - 20));
    half[i] = static_cast<int16_t>(luma[i] / 2);
  }
  auto blocks = [](std::vector<int16_t>& v) {
    return std::vector<const int16_t*>{v.data(), v.data() + 64, v.data() + 128, v.data() + 192};
  };
  const auto l = blocks(luma), h = blocks(half), z = blocks(zero);
  const int32_t factor = ChooseJpegTileFactor(l.data(), h.data(), 4, ratios, 0.0f);
  EXPECT_GE(factor, 40);
  EXPECT_LE(factor, 44);
  EXPECT_EQ(ChooseJpegTileFactor(l.data(), z.data(), 4, ratios, 0.0f), 0);
  EXPECT_EQ(ChooseJpegTileFactor(z.data(), h.data(), 4, ratios, 0.0f), 0);
  // Chroma = 2 × luma wants factor 168, more than a signed byte holds: no
  // factor in the byte's range keeps a coefficient, so the tile keeps 0
  // (a factor of 128 would wrap to −128 in the tile plane).
  std::vector<int16_t> twice(64 * 4);
  for (size_t i = 0; i < twice.size(); ++i) twice[i] = static_cast<int16_t>(2 * luma[i]);
  const auto t = blocks(twice);
  EXPECT_EQ(ChooseJpegTileFactor(l.data(), t.data(), 4, ratios, 0.0f), 0);
}

struct FileCase {
  const char* name;
  const char* args;
  bool grey;
  uint32_t width, height;
  // Largest and mean difference to djpeg's pixels allowed, without and with
  // chroma from luma. The saturated test picture rings past 0 and 255, where
  // djpeg clamps Y, Cb and Cr before upsampling and converting them and our
  // decoder does not (the decoder's JPEG tests show it on a hand-made case):
  // subsampled files part most. A picture inside the range ("mid-range"
  // cases) agrees within rounding in every sampling. Chroma from luma
  // changes the file, not its pixels: both settings are held to the same
  // bounds.
  int max;
  double mean;
  bool mid_range = false;
};

TEST(JpegFrameEncoderTest, FilesDecodeToDjpegPixels) {
  const FileCase cases[] = {
      {"baseline 4:2:0", "-quality 90", false, 67, 45, 16, 1.1},
      {"4:4:4", "-quality 90 -sample 1x1,1x1,1x1", false, 67, 45, 12, 0.7},
      {"4:2:2", "-quality 85 -sample 2x1,1x1,1x1", false, 67, 45, 36, 1.3},
      {"4:4:0", "-quality 85 -sample 1x2,1x1,1x1", false, 67, 45, 28, 1.4},
      {"grey", "-quality 90 -grayscale", true, 67, 45, 4, 0.35},
      {"progressive", "-quality 80 -progressive", false, 300, 270, 48, 1.9},
      {"restarts", "-quality 75 -restart 2 -sample 1x1,1x1,1x1", false, 130, 70, 28, 1.4},
      {"quality 100", "-quality 100 -sample 1x1,1x1,1x1", false, 67, 45, 3, 0.2},
      {"quality 1", "-quality 1 -sample 1x1,1x1,1x1", false, 67, 45, 76, 1.7},
      {"rgb", "-quality 90 -rgb", false, 67, 45, 5, 0.32},
      {"groups and DC groups", "-quality 60", false, 2100, 300, 72, 2.7},
      // Inside the range: rounding and quantization biases only, across
      // the DC group border at 2048 and group borders in every sampling.
      {"mid-range 4:2:0", "-quality 90 -sample 2x2,1x1,1x1", false, 2100, 40, 5, 0.85, true},
      {"mid-range 4:2:2", "-quality 90 -sample 2x1,1x1,1x1", false, 600, 40, 5, 0.85, true},
      {"mid-range 4:4:0", "-quality 90 -sample 1x2,1x1,1x1", false, 300, 270, 5, 0.85, true},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes jpeg =
        c.mid_range
            ? testing::RunCjpeg(c.args, testing::MakeMidRangeTestPnm(c.width, c.height, c.width))
            : Cjpeg(c.args, c.width, c.height, c.grey);
    if (jpeg.empty()) GTEST_SKIP() << "cjpeg is not installed";
    for (int cfl : {-1, 0}) {
      SCOPED_TRACE(cfl);
      RecompressOptions options;
      options.chroma_from_luma = cfl;
      options.threads = cfl == -1;
      const Bytes file = Recompress(jpeg, options);
      ASSERT_FALSE(file.empty());
      bool ok = false;
      const Difference d = CompareWithDjpeg(file, jpeg, &ok);
      ASSERT_TRUE(ok);
      EXPECT_LE(d.max, c.max);
      EXPECT_LE(d.mean, c.mean);
      if (cfl == -1) {
        // Threads change nothing in the bytes.
        options.threads = false;
        EXPECT_EQ(Recompress(jpeg, options), file);
      }
    }
  }
}

TEST(JpegFrameEncoderTest, FilesComeBackByteForByte) {
  const Bytes srgb =
      testing::ReadFileBytes(std::string(testing::kSystemIccProfileDir) + "/sRGB.icc");
  struct Case {
    const char* name;
    const char* args;
    bool grey;
    uint32_t width, height;
    bool extras;
  };
  const Case cases[] = {
      {"baseline 4:2:0", "-quality 90", false, 67, 45, false},
      {"4:4:4", "-quality 90 -sample 1x1,1x1,1x1", false, 67, 45, false},
      {"4:2:2", "-quality 85 -sample 2x1,1x1,1x1", false, 67, 45, false},
      {"4:4:0", "-quality 85 -sample 1x2,1x1,1x1", false, 67, 45, false},
      {"grey", "-quality 90 -grayscale", true, 67, 45, false},
      {"progressive", "-quality 80 -progressive", false, 300, 270, false},
      {"optimized", "-quality 70 -optimize", false, 120, 90, false},
      {"restarts", "-quality 75 -restart 2 -sample 1x1,1x1,1x1", false, 130, 70, false},
      {"quality 100", "-quality 100 -sample 1x1,1x1,1x1", false, 67, 45, false},
      {"quality 1", "-quality 1 -sample 1x1,1x1,1x1", false, 67, 45, false},
      {"rgb", "-quality 90 -rgb", false, 67, 45, false},
      {"groups and DC groups", "-quality 60", false, 2100, 300, false},
      {"Exif, XMP, JUMBF, comments and a tail", "-quality 90 -sample 1x1,1x1,1x1", false, 67, 45, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes jpeg = Cjpeg(c.args, c.width, c.height, c.grey);
    if (jpeg.empty()) GTEST_SKIP() << "cjpeg is not installed";
    if (c.extras) {
      Bytes segments = testing::ExifSegment({'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0});
      const Bytes xmp = testing::XmpSegment({'<', 'x', '/', '>'});
      const Bytes comment = testing::JpegSegment(0xFE, {'h', 'i'});
      segments.insert(segments.end(), xmp.begin(), xmp.end());
      segments.insert(segments.end(), comment.begin(), comment.end());
      // A JUMBF box in APP11 ("JP", instance 1, sequence 1, then an empty
      // "jumb" superbox): stored with the other APP segments and given back.
      const Bytes jumbf = testing::JpegSegment(
          0xEB, {'J', 'P', 0, 1, 0, 0, 0, 1, 0, 0, 0, 8, 'j', 'u', 'm', 'b'});
      segments.insert(segments.end(), jumbf.begin(), jumbf.end());
      jpeg = testing::InsertAfterSoi(jpeg, segments, true);
      jpeg.insert(jpeg.end(), {1, 2, 3});
      // An ICC profile split over APP2 chunks, when one is installed.
      if (!srgb.empty()) jpeg = testing::InsertAfterSoi(jpeg, testing::IccSegments(srgb, 1000), true);
    }
    for (int cfl : {-1, 0}) {
      SCOPED_TRACE(cfl);
      RecompressOptions options;
      options.store = true;
      options.chroma_from_luma = cfl;
      const Bytes file = Recompress(jpeg, options);
      ASSERT_FALSE(file.empty());
      EXPECT_EQ(RebuildJpeg(file, 0, jpeg.size() + 16, false), jpeg);
      if (cfl == -1) {
        // In pieces, on threads, into a buffer that starts too small.
        EXPECT_EQ(RebuildJpeg(file, 97, 100, true), jpeg);
      }
    }
  }
}

// The DC and block-metadata streams share one frame-wide tree whose kind
// follows the effort and the decoding speed (fixed weighted or gradient
// trees, learned trees over several DC groups, one leaf): every choice must
// come back byte for byte, with chroma from luma (4:4:4) and without
// (4:2:0), over two DC groups.
// The groups in centre-first order: another TOC, the same JPEG file back.
TEST(JpegFrameEncoderTest, CentreFirstOrderComesBackByteForByte) {
  const Bytes jpeg = Cjpeg("-quality 85", 300, 270, false);
  if (jpeg.empty()) GTEST_SKIP() << "cjpeg is not installed";
  RecompressOptions options;
  options.store = true;
  const Bytes plain = Recompress(jpeg, options);
  options.centre_first = true;
  const Bytes centred = Recompress(jpeg, options);
  ASSERT_FALSE(centred.empty());
  EXPECT_NE(centred, plain) << "the sections are permuted";
  EXPECT_EQ(RebuildJpeg(centred, 0, jpeg.size() + 16, false), jpeg);
}

// The coefficients split over two passes (halves, then the remainders) or
// three (the 2 × 2 and 3 × 3 lowest frequencies first) add back up in the
// decoder: the file comes back byte for byte and shows the one-pass file's
// pixels. The first two files span four groups of 128 × 128 (sections per
// pass and group), the grey and progressive ones two, the last one; three
// passes are fed to the decoder in pieces, on threads.
TEST(JpegFrameEncoderTest, ProgressivePassesComeBackByteForByte) {
  const struct {
    const char* args;
    uint32_t width, height;
    bool grey;
  } files[] = {{"-quality 85 -sample 1x1,1x1,1x1", 200, 136, false},
               {"-quality 75", 160, 136, false},
               {"-quality 90 -grayscale", 150, 64, true},
               {"-quality 80 -progressive", 140, 60, false},
               {"-quality 100 -sample 1x1,1x1,1x1", 70, 50, false}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.args);
    const Bytes jpeg = Cjpeg(f.args, f.width, f.height, f.grey, 9);
    if (jpeg.empty()) GTEST_SKIP() << "cjpeg is not installed";
    RecompressOptions options;
    options.store = true;
    const Bytes one = Recompress(jpeg, options);
    ASSERT_FALSE(one.empty());
    testing::PixelDecodeOptions decode;
    decode.format = {f.grey ? 1u : 3u, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
    const testing::PixelDecodeResult one_pixels = testing::DecodePixels(one, decode);
    ASSERT_EQ(one_pixels.events.back(), VOG_DECODER_OK);
    for (int passes : {2, 3}) {
      SCOPED_TRACE(passes);
      options.passes = passes;
      const Bytes file = Recompress(jpeg, options);
      ASSERT_FALSE(file.empty());
      EXPECT_NE(file, one);
      EXPECT_EQ(RebuildJpeg(file, passes == 3 ? 97 : 0, jpeg.size() + 16, passes == 3), jpeg);
      const testing::PixelDecodeResult pixels = testing::DecodePixels(file, decode);
      ASSERT_EQ(pixels.events.back(), VOG_DECODER_OK);
      ASSERT_EQ(pixels.frames.size(), 1u);
      EXPECT_TRUE(pixels.frames[0].pixels == one_pixels.frames[0].pixels);
    }
  }
}

TEST(JpegFrameEncoderTest, EveryEffortAndDecodingSpeedComesBack) {
  const struct {
    const char* args;
    uint32_t width, height;
  } files[] = {{"-quality 85 -sample 1x1,1x1,1x1", 2100, 80}, {"-quality 75", 2100, 80}};
  const struct {
    int effort, decoding_speed;
  } settings[] = {{1, -1}, {2, -1}, {3, -1}, {8, -1}, {9, -1}, {7, 2}, {9, 4}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.args);
    const Bytes jpeg = Cjpeg(f.args, f.width, f.height, false, 5);
    if (jpeg.empty()) GTEST_SKIP() << "cjpeg is not installed";
    for (const auto& e : settings) {
      SCOPED_TRACE(::testing::Message() << "effort " << e.effort << " speed " << e.decoding_speed);
      RecompressOptions options;
      options.store = true;
      options.effort = e.effort;
      options.decoding_speed = e.decoding_speed;
      options.threads = e.effort == 8;
      const Bytes file = Recompress(jpeg, options);
      ASSERT_FALSE(file.empty());
      EXPECT_LT(file.size(), jpeg.size());
      EXPECT_EQ(RebuildJpeg(file, 0, jpeg.size() + 16, false), jpeg);
    }
  }
}

// Noise is drawn over the pixels of a recompressed file, not coded into its
// coefficients: the frame carries the noise flag and the photon-noise
// curve of its size in its DC-global section, its pixels differ from the
// noiseless file's, and the JPEG file still comes back byte for byte. The
// noise option alone finds no curve to measure in coefficients and leaves
// the file as it is.
TEST(JpegFrameEncoderTest, NoiseIsDrawnOverThePixelsAndTheFileComesBack) {
  // The fields of the photon-noise curve of a 64 × 48 frame at ISO 6400,
  // worked out by hand in FrameNoiseTest.PhotonAndManualCurvesAsWorkedByHand.
  const uint32_t photon_6400[8] = {0, 2, 3, 4, 6, 7, 9, 11};
  const struct {
    const char* args;
    bool grey;
  } files[] = {{"-quality 85", false},
               {"-quality 90 -sample 1x1,1x1,1x1", false},
               {"-quality 90 -grayscale", true}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.args);
    const Bytes jpeg = Cjpeg(f.args, 64, 48, f.grey, 11);
    if (jpeg.empty()) GTEST_SKIP() << "cjpeg is not installed";
    RecompressOptions options;
    options.store = true;
    const Bytes plain = Recompress(jpeg, options);
    options.noise = 1;
    EXPECT_EQ(Recompress(jpeg, options), plain);
    options.photon_noise = 6400.0f;
    const Bytes noisy = Recompress(jpeg, options);
    ASSERT_FALSE(noisy.empty());

    testing::FirstFrameStart start;
    ASSERT_TRUE(testing::ReadFirstFrameStart(testing::ExtractCodestream(noisy), &start).ok());
    EXPECT_EQ(start.header->flags, kFrameFlagNoise | kFrameFlagSkipAdaptiveLfSmoothing);
    BitReader fields(start.dc_global.data(), start.dc_global.size());
    for (uint32_t expected : photon_6400) EXPECT_EQ(fields.ReadBits(10), expected);
    ASSERT_TRUE(fields.Close().ok());
    testing::FirstFrameStart plain_start;
    ASSERT_TRUE(testing::ReadFirstFrameStart(testing::ExtractCodestream(plain), &plain_start).ok());
    EXPECT_EQ(plain_start.header->flags, kFrameFlagSkipAdaptiveLfSmoothing);

    testing::PixelDecodeOptions decode;
    decode.format = {f.grey ? 1u : 3u, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
    const testing::PixelDecodeResult plain_pixels = testing::DecodePixels(plain, decode);
    const testing::PixelDecodeResult noisy_pixels = testing::DecodePixels(noisy, decode);
    ASSERT_EQ(plain_pixels.events.back(), VOG_DECODER_OK);
    ASSERT_EQ(noisy_pixels.events.back(), VOG_DECODER_OK);
    ASSERT_EQ(noisy_pixels.frames.size(), 1u);
    EXPECT_NE(noisy_pixels.frames[0].pixels, plain_pixels.frames[0].pixels);

    EXPECT_EQ(RebuildJpeg(noisy, 0, jpeg.size() + 16, false), jpeg);
  }
}

// A JPEG frame is VarDCT whatever the modular switch says, so neither the
// option nor lossless settings (which turn it on for frames from pixels)
// may change its bytes: the modular coding of its DC and block data would
// otherwise take other predictors and entropy options.
TEST(JpegFrameEncoderTest, TheModularSwitchChangesNothing) {
  for (const char* args : {"-quality 85 -sample 1x1,1x1,1x1", "-quality 75 -grayscale"}) {
    SCOPED_TRACE(args);
    const Bytes jpeg = Cjpeg(args, 90, 70, strstr(args, "gray") != nullptr, 3);
    if (jpeg.empty()) GTEST_SKIP() << "cjpeg is not installed";
    for (int effort : {3, 7}) {
      SCOPED_TRACE(effort);
      RecompressOptions options;
      options.store = true;
      options.effort = effort;
      const Bytes plain = Recompress(jpeg, options);
      ASSERT_FALSE(plain.empty());
      for (int modular : {0, 1}) {
        options.modular = modular;
        EXPECT_EQ(Recompress(jpeg, options), plain) << "modular " << modular;
      }
      options.modular = -1;
      options.lossless = true;
      EXPECT_EQ(Recompress(jpeg, options), plain) << "lossless settings";
      EXPECT_EQ(RebuildJpeg(plain, 0, jpeg.size() + 16, false), jpeg);
    }
  }
}

TEST(JpegFrameEncoderTest, AddingAJpegFrameKeepsNoPixelPlanes) {
  // The frame is coded from the file's coefficients: the add call holds
  // them (6 bytes a pixel at 4:4:4) and small records, not float planes of
  // the picture (12 bytes a pixel more).
  const uint32_t w = 512, h = 384;
  const Bytes jpeg = Cjpeg("-quality 90 -sample 1x1,1x1,1x1", w, h, false);
  if (jpeg.empty()) GTEST_SKIP() << "cjpeg is not installed";
  testing::CountingMemoryManager memory;
  VogEncoder* enc = VogEncoderCreate(memory.manager());
  VogEncoderStoreJPEGMetadata(enc, VOG_TRUE);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc, nullptr);
  ASSERT_EQ(VogEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()), VOG_ENCODER_SUCCESS);
  const double per_pixel = static_cast<double>(memory.peak_bytes()) / (double{w} * h);
  VogEncoderCloseInput(enc);
  Bytes out(1 << 20);
  uint8_t* next = out.data();
  size_t avail = out.size();
  EXPECT_EQ(VogEncoderProcessOutput(enc, &next, &avail), VOG_ENCODER_SUCCESS);
  out.resize(out.size() - avail);
  VogEncoderDestroy(enc);
  EXPECT_EQ(memory.num_live(), 0u);
  EXPECT_EQ(RebuildJpeg(out, 0, jpeg.size(), false), jpeg);
  EXPECT_GT(per_pixel, 6.0);
  EXPECT_LT(per_pixel, 9.0);
}

TEST(JpegFrameEncoderTest, RecompressedFilesAreSmaller) {
  const Bytes jpeg = Cjpeg("-quality 90", 512, 384, false, 11);
  if (jpeg.empty()) GTEST_SKIP() << "cjpeg is not installed";
  const Bytes file = Recompress(jpeg, RecompressOptions());
  ASSERT_FALSE(file.empty());
  EXPECT_LT(file.size(), jpeg.size());
}

TEST(JpegFrameEncoderTest, RefusedFilesQueueNothing) {
  const Bytes good = Cjpeg("-quality 90", 32, 32, false);
  if (good.empty()) GTEST_SKIP() << "cjpeg is not installed";
  Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  Bytes garbage = good;
  // A scan's data replaced by a marker-free run of ones: symbols that no
  // table holds.
  for (size_t i = good.size() / 2; i < good.size() - 2; ++i) garbage[i] = 0xFE;
  const Bytes not_jpeg = {'P', '6', ' ', '1'};
  for (const Bytes* file : std::vector<const Bytes*>{&truncated, &garbage, &not_jpeg}) {
    testing::EncoderPtr enc = testing::NewEncoder();
    VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
    EXPECT_EQ(VogEncoderAddJPEGFrame(settings, file->data(), file->size()), VOG_ENCODER_ERROR);
    EXPECT_EQ(VogEncoderGetError(enc.get()), VOG_ENCODER_ERROR_BAD_INPUT);
    // Nothing queued: closing and processing gives only the headers, or
    // fails, but never a frame.
    VogEncoderCloseInput(enc.get());
    uint8_t out[256];
    uint8_t* next = out;
    size_t avail = sizeof(out);
    VogEncoderProcessOutput(enc.get(), &next, &avail);
    EXPECT_LT(sizeof(out) - avail, size_t{64});
  }
}

TEST(JpegFrameEncoderTest, CallsThatMustFail) {
  const Bytes jpeg = testing::InsertAfterSoi(Cjpeg("-quality 90", 32, 32, false),
                                             testing::ExifSegment({'M', 'M', 0, 42, 0, 0, 0, 8,
                                                                   0, 0, 0, 0, 0, 0}),
                                             true);
  if (jpeg.size() < 20) GTEST_SKIP() << "cjpeg is not installed";
  {
    // After the frames are closed.
    testing::EncoderPtr enc = testing::NewEncoder();
    VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
    VogEncoderCloseFrames(enc.get());
    EXPECT_EQ(VogEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()), VOG_ENCODER_ERROR);
    EXPECT_EQ(VogEncoderGetError(enc.get()), VOG_ENCODER_ERROR_API_USAGE);
  }
  {
    // Reconstruction data without the Exif it rebuilds.
    testing::EncoderPtr enc = testing::NewEncoder();
    VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
    VogEncoderStoreJPEGMetadata(enc.get(), VOG_TRUE);
    VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_KEEP_EXIF, 0);
    EXPECT_EQ(VogEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()), VOG_ENCODER_ERROR);
    EXPECT_EQ(VogEncoderGetError(enc.get()), VOG_ENCODER_ERROR_API_USAGE);
  }
  {
    // The Exif box cannot be queued once the boxes are closed: the call
    // fails instead of dropping the metadata.
    testing::EncoderPtr enc = testing::NewEncoder();
    VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
    VogEncoderCloseBoxes(enc.get());
    EXPECT_EQ(VogEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()), VOG_ENCODER_ERROR);
    EXPECT_EQ(VogEncoderGetError(enc.get()), VOG_ENCODER_ERROR_API_USAGE);
    // Without Exif kept the same call succeeds.
    VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_KEEP_EXIF, 0);
    EXPECT_EQ(VogEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()), VOG_ENCODER_SUCCESS);
  }
  {
    // A size that differs from the basic info set before.
    testing::EncoderPtr enc = testing::NewEncoder();
    VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
    VogBasicInfo info = testing::BasicInfo(33, 32);
    info.uses_stored_profile = VOG_TRUE;
    ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
    EXPECT_EQ(VogEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()), VOG_ENCODER_ERROR);
    EXPECT_EQ(VogEncoderGetError(enc.get()), VOG_ENCODER_ERROR_GENERIC);
  }
}

TEST(JpegFrameEncoderTest, ExifOrientationAndBoxes) {
  const Bytes base = Cjpeg("-quality 90", 32, 32, false);
  if (base.empty()) GTEST_SKIP() << "cjpeg is not installed";
  // Big-endian TIFF header, one IFD entry: tag 0x0112, type 3, count 1,
  // value 6 (or 9, which is no orientation).
  for (uint8_t value : {uint8_t{6}, uint8_t{9}}) {
    SCOPED_TRACE(value);
    const Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                        0,   0,   0, 1,  0, value, 0, 0, 0, 0, 0, 0};
    const Bytes jpeg = testing::InsertAfterSoi(base, testing::ExifSegment(exif), true);
    RecompressOptions options;
    const Bytes file = Recompress(jpeg, options);
    ASSERT_FALSE(file.empty());
    testing::PixelDecodeOptions decode;
    decode.format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
    decode.keep_orientation = true;
    const testing::PixelDecodeResult decoded = testing::DecodePixels(file, decode);
    ASSERT_EQ(decoded.events.back(), VOG_DECODER_OK);
    EXPECT_EQ(static_cast<int>(decoded.info.orientation), value == 6 ? 6 : 1);
    // The container holds an "Exif" box (Brotli-compressed as "brob" by
    // default: its type follows the box header).
    const std::string text(file.begin(), file.end());
    EXPECT_NE(text.find("brob"), std::string::npos);
  }
}

}  // namespace
}  // namespace vog
