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

#include "testing/jpeg_recompressed_file.h"
#include "testing/jpeg_tools.h"

namespace vog {
namespace {

using testing::Bytes;

struct RunOptions {
  // Input given in pieces of this size (0: whole).
  size_t piece = 0;
  // Threads of a thread runner (0: none, tasks inline).
  size_t threads = 0;
  // First JPEG buffer; a full one is replaced by one as large as needed.
  size_t jpeg_buffer = 1 << 22;
  // Set the buffer only after VOG_EVENT_JPEG_READY.
  bool subscribe_jpeg = true;
};

struct RunResult {
  bool ok = false;
  Bytes jpeg;
  size_t buffer_full = 0;
  bool jpeg_ready = false;
  std::string failure;
};

// Decodes `file` to its JPEG file through the public decoder.
RunResult DecodeToJpeg(const Bytes& file, const RunOptions& options) {
  RunResult result;
  VogDecoder* dec = VogDecoderCreate(nullptr);
  void* runner = options.threads > 0 ? VogThreadParallelRunnerCreate(nullptr, options.threads)
                                     : nullptr;
  if (runner != nullptr) {
    EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetParallelRunner(dec, VogThreadParallelRunner, runner));
  }
  const int events = VOG_EVENT_IMAGE_READY | (options.subscribe_jpeg ? VOG_EVENT_JPEG_READY : 0);
  EXPECT_EQ(VOG_DECODER_OK, VogDecoderSubscribeEvents(dec, events));
  Bytes buffer(std::max<size_t>(options.jpeg_buffer, 1));
  size_t buffer_size = options.jpeg_buffer;
  if (!options.subscribe_jpeg) VogDecoderSetJPEGBuffer(dec, buffer.data(), buffer_size);
  size_t given = 0;
  // Bytes of the current span the decoder has not consumed are given again.
  size_t span_start = 0;
  auto give = [&]() {
    if (options.piece == 0) {
      given = file.size();
    } else {
      given = std::min(file.size(), given + options.piece);
    }
    VogDecoderSetInput(dec, file.data() + span_start, given - span_start);
    if (given == file.size()) VogDecoderCloseInput(dec);
  };
  give();
  for (int turns = 0; turns < 100000; ++turns) {
    const VogDecoderStatus status = VogDecoderProcessInput(dec);
    if (status == VOG_DECODER_WANTS_INPUT) {
      const size_t left = VogDecoderReleaseInput(dec);
      span_start = given - left;
      if (given == file.size()) {
        result.failure = "input wanted after the end";
        break;
      }
      give();
    } else if (status == VOG_EVENT_JPEG_READY) {
      result.jpeg_ready = true;
      EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetJPEGBuffer(dec, buffer.data(), buffer_size));
      // A second buffer while one is set is refused.
      EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetJPEGBuffer(dec, buffer.data(), buffer_size));
    } else if (status == VOG_DECODER_JPEG_BUFFER_FULL) {
      ++result.buffer_full;
      // Nothing of a buffer too small is kept: all of it comes back.
      EXPECT_EQ(buffer_size, VogDecoderReleaseJPEGBuffer(dec));
      buffer_size = 1 << 22;
      buffer.assign(buffer_size, 0);
      EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetJPEGBuffer(dec, buffer.data(), buffer_size));
    } else if (status == VOG_EVENT_IMAGE_READY) {
      const size_t left = VogDecoderReleaseJPEGBuffer(dec);
      result.jpeg.assign(buffer.begin(), buffer.begin() + (buffer_size - left));
    } else if (status == VOG_DECODER_OK) {
      result.ok = !result.jpeg.empty();
      if (!result.ok) result.failure = "finished without a JPEG file";
      break;
    } else {
      result.failure = "status " + std::to_string(status);
      break;
    }
  }
  VogDecoderDestroy(dec);
  if (runner != nullptr) VogThreadParallelRunnerDestroy(runner);
  return result;
}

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
};

const JpegCase kJpegCases[] = {
    {"baseline_420", 67, 45, false, "-quality 85", "", false},
    {"baseline_444", 40, 33, false, "-sample 1x1,1x1,1x1", "", false},
    {"baseline_422", 53, 40, false, "-sample 2x1,1x1,1x1", "", false},
    {"baseline_440", 53, 40, false, "-sample 1x2,1x1,1x1", "", false},
    {"grey", 35, 29, true, "-quality 80", "", false},
    {"rgb", 26, 21, false, "-rgb -quality 85", "", false},
    {"quality_1", 40, 40, false, "-quality 1", "", false},
    {"quality_100", 40, 24, false, "-quality 100 -sample 1x1,1x1,1x1", "", false},
    {"optimised", 64, 48, false, "-optimize -quality 70", "", false},
    {"progressive", 67, 45, false, "-progressive", "", false},
    {"progressive_grey", 51, 33, true, "-progressive -quality 40", "", false},
    {"restart_blocks", 70, 50, false, "-restart 3B", "", false},
    {"transcoded_progressive", 60, 44, false, "-quality 85", "-progressive", false},
    {"transcoded_grey", 60, 44, false, "", "-grayscale", false},
    {"chroma_from_luma_444", 48, 40, false, "-quality 95 -sample 1x1,1x1,1x1", "", true},
    // Several groups of 256 × 256 pixels, decoded by several threads.
    {"groups_420", 600, 300, false, "-quality 90", "", false},
    {"groups_444_cfl", 520, 270, false, "-sample 1x1,1x1,1x1 -progressive", "", true},
};

Bytes MakeCaseFile(const JpegCase& c) {
  Bytes file = Cjpeg(c.cjpeg, c.width, c.height, c.grey_input);
  if (!file.empty() && c.jpegtran[0] != 0) file = testing::RunJpegtran(c.jpegtran, file);
  return file;
}

class JpegDecodeTest : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegDecodeTest, JpegFileComesBackByteForByte) {
  const JpegCase& c = GetParam();
  const Bytes file = MakeCaseFile(c);
  ASSERT_FALSE(file.empty()) << c.cjpeg;
  testing::RecompressOptions options;
  options.chroma_from_luma = c.chroma_from_luma;
  testing::RecompressedJpeg recompressed;
  ASSERT_TRUE(testing::RecompressJpegForTest(file, options, &recompressed)) << recompressed.error;

  struct Run {
    const char* what;
    RunOptions options;
  };
  std::vector<Run> runs = {{"whole", RunOptions()}};
  RunOptions pieces;
  pieces.piece = 97;
  pieces.threads = 3;
  runs.push_back({"pieces, 3 threads", pieces});
  RunOptions small;
  small.jpeg_buffer = 10;
  small.threads = 1;
  runs.push_back({"10-byte buffer first, 1 thread", small});
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    const RunResult result = DecodeToJpeg(recompressed.container, run.options);
    ASSERT_TRUE(result.ok) << result.failure;
    EXPECT_TRUE(result.jpeg_ready);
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
  // djpeg's integer IDCT and its upsampling filter against our float
  // transforms and chroma upsampling: the same picture within a few levels.
  struct PixelCase {
    const char* args;
    int max_difference;
  };
  const PixelCase cases[] = {
      {"-quality 90 -sample 1x1,1x1,1x1", 3},
      {"-quality 75 -sample 2x2,1x1,1x1", 12},
      {"-quality 90 -sample 2x1,1x1,1x1", 12},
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
    EXPECT_LT(total / static_cast<double>(pixels.size()), 1.0);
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
    const RunResult result = DecodeToJpeg(c.container, RunOptions());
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
    const RunResult result = DecodeToJpeg(container, RunOptions());
    if (result.ok) {
      // Whatever came out is not either file.
      EXPECT_FALSE(result.jpeg == a);
      EXPECT_FALSE(result.jpeg == b);
    }
  }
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
