// SPDX-License-Identifier: BSD-3-Clause
// Real JPEG files made by cjpeg and jpegtran in every mode they offer come
// back byte for byte: read into a JpegData, written again, and through the
// reconstruction data: written as a "jbrd" box, read back, given the
// coefficients and tables the frame would carry, written again.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/jpeg_data.h"
#include "decoder_api/jpeg_reconstruction.h"
#include "decoder_api/jpeg_writer.h"
#include "testing/bundle_bits.h"
#include "testing/jpeg_codec.h"
#include "testing/jpeg_seed_files.h"
#include "testing/jpeg_tools.h"

namespace vog {
namespace {

using testing::Heap;

std::vector<uint8_t> WriteToVector(const JpegData& jpeg, Status* status) {
  return testing::WriteJpegBytes(jpeg, status);
}


// Reader, reconstruction data both ways, writer.
std::vector<uint8_t> ThroughReconstructionData(const std::vector<uint8_t>& file, Status* status) {
  bool stored = false;
  std::vector<uint8_t> out =
      testing::RebuildThroughReconstructionData(file.data(), file.size(), &stored, status);
  if (!stored) *status = STATUS_ERROR;
  return out;
}

struct ToolCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  bool grey_input;
  // cjpeg arguments, then (when not empty) jpegtran arguments applied to its
  // output.
  const char* cjpeg;
  const char* jpegtran;
};

// Sizes that are not multiples of the MCU, so that edge blocks and partial
// MCUs are covered.
constexpr ToolCase kToolCases[] = {
    {"baseline_420", 67, 45, false, "-quality 75", ""},
    {"baseline_444", 33, 17, false, "-quality 90 -sample 1x1,1x1,1x1", ""},
    {"baseline_422", 41, 23, false, "-quality 60 -sample 2x1,1x1,1x1", ""},
    {"baseline_440", 29, 37, false, "-quality 60 -sample 1x2,1x1,1x1", ""},
    {"baseline_411", 50, 19, false, "-sample 4x1,1x1,1x1", ""},
    {"grey", 35, 29, true, "-quality 80", ""},
    {"grey_from_colour", 35, 29, false, "-grayscale", ""},
    {"rgb", 26, 21, false, "-rgb -quality 85", ""},
    {"quality_1", 40, 40, false, "-quality 1", ""},
    {"quality_100", 40, 24, false, "-quality 100", ""},
    {"quality_100_444", 24, 24, false, "-quality 100 -sample 1x1,1x1,1x1", ""},
    {"optimised", 64, 48, false, "-optimize -quality 70", ""},
    {"progressive", 67, 45, false, "-progressive", ""},
    {"progressive_444", 45, 31, false, "-progressive -quality 95 -sample 1x1,1x1,1x1", ""},
    {"progressive_grey", 51, 33, true, "-progressive -quality 40", ""},
    {"progressive_rgb", 37, 29, false, "-progressive -rgb", ""},
    {"restart_rows", 70, 50, false, "-restart 1", ""},
    {"restart_blocks", 70, 50, false, "-restart 3B", ""},
    {"restart_progressive", 70, 50, false, "-progressive -restart 2B", ""},
    {"restart_grey", 45, 20, true, "-restart 1B", ""},
    {"transcoded_progressive", 60, 44, false, "-quality 85", "-progressive"},
    {"transcoded_optimised", 60, 44, false, "-progressive", "-optimize"},
    {"transcoded_restart", 60, 44, false, "", "-restart 2B"},
    {"transcoded_grey", 60, 44, false, "", "-grayscale"},
    // Larger than one 16 KiB chunk of entropy-coded data.
    {"large_420", 300, 220, false, "-quality 98", ""},
    {"large_progressive", 300, 220, false, "-quality 98 -progressive", ""},
};

class JpegRoundTripTest : public ::testing::TestWithParam<ToolCase> {};

TEST_P(JpegRoundTripTest, FileComesBackByteForByte) {
  const ToolCase& c = GetParam();
  std::vector<uint8_t> file =
      testing::RunCjpeg(c.cjpeg, testing::MakeTestPnm(c.width, c.height, c.grey_input, c.width));
  ASSERT_FALSE(file.empty()) << "cjpeg " << c.cjpeg;
  if (c.jpegtran[0] != 0) {
    file = testing::RunJpegtran(c.jpegtran, file);
    ASSERT_FALSE(file.empty()) << "jpegtran " << c.jpegtran;
  }
  JpegData jpeg(Heap());
  ASSERT_TRUE(testing::ReadJpegBytes(file, &jpeg).ok());
  EXPECT_EQ(jpeg.width, c.width);
  EXPECT_EQ(jpeg.height, c.height);
  Status status = STATUS_ERROR;
  const std::vector<uint8_t> written = WriteToVector(jpeg, &status);
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(written.size(), file.size());
  EXPECT_TRUE(written == file);

  const std::vector<uint8_t> rebuilt = ThroughReconstructionData(file, &status);
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(rebuilt == file);
}

INSTANTIATE_TEST_SUITE_P(Tools, JpegRoundTripTest, ::testing::ValuesIn(kToolCases),
                         [](const ::testing::TestParamInfo<ToolCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vog

namespace vog {
namespace {

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + seed * 17) >> 3);
  return bytes;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// cjpeg output with segments spliced in by hand.
std::vector<uint8_t> BaseJpeg(const char* args) {
  return testing::RunCjpeg(args, testing::MakeTestPnm(40, 30, false, 7));
}

struct SplicedCase {
  const char* name;
  std::vector<uint8_t> file;
};

std::vector<SplicedCase> SplicedCases() {
  const std::vector<uint8_t> icc = Bytes(1500, 1);
  std::vector<SplicedCase> cases;
  // After JFIF's APP0, as encoders place them.
  cases.push_back({"icc_chunks", testing::InsertAfterSoi(BaseJpeg(""), testing::IccSegments(icc, 600), true)});
  cases.push_back({"icc_one_chunk_progressive",
                   testing::InsertAfterSoi(BaseJpeg("-progressive"), testing::IccSegments(icc, 65519), true)});
  cases.push_back({"exif_xmp_comment",
                   testing::InsertAfterSoi(
                       BaseJpeg("-optimize"),
                       Concat({testing::ExifSegment(Bytes(100, 2)), testing::XmpSegment(Bytes(300, 3)),
                               testing::JpegSegment(0xFE, Bytes(50, 4))}))});
  // The second Exif and XMP segments stay in the compressed part.
  cases.push_back({"two_exif_two_xmp",
                   testing::InsertAfterSoi(
                       BaseJpeg(""), Concat({testing::ExifSegment(Bytes(20, 5)), testing::ExifSegment(Bytes(30, 6)),
                                             testing::XmpSegment(Bytes(10, 7)), testing::XmpSegment(Bytes(0, 8))}))});
  // Unknown APP segments, an empty one, and fill bytes before a marker.
  cases.push_back({"app_segments_and_fill",
                   testing::InsertAfterSoi(
                       BaseJpeg("-grayscale"),
                       Concat({testing::JpegSegment(0xEB, Bytes(70, 9)), testing::JpegSegment(0xE4, {}),
                               {0xFF, 0xFF, 0xFF}}))});
  // An ICC chunk too short to hold its number and count is kept as it is.
  cases.push_back({"short_icc_signature",
                   testing::InsertAfterSoi(BaseJpeg(""),
                                           testing::JpegSegment(0xE2, {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F',
                                                                       'I', 'L', 'E', 0, 1}))});
  std::vector<uint8_t> tail = BaseJpeg("-rgb");
  const std::vector<uint8_t> trailing = Bytes(333, 10);
  tail.insert(tail.end(), trailing.begin(), trailing.end());
  cases.push_back({"bytes_after_eoi", tail});
  return cases;
}

TEST(JpegRoundTripTest, SplicedSegmentsComeBack) {
  for (const SplicedCase& c : SplicedCases()) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.file.size(), 100u);
    JpegData jpeg(Heap());
    ASSERT_TRUE(testing::ReadJpegBytes(c.file, &jpeg).ok());
    Status status = STATUS_ERROR;
    EXPECT_TRUE(WriteToVector(jpeg, &status) == c.file);
    EXPECT_TRUE(status.ok());
    const std::vector<uint8_t> rebuilt = ThroughReconstructionData(c.file, &status);
    EXPECT_TRUE(status.ok());
    EXPECT_TRUE(rebuilt == c.file);
  }
}

// What the reconstruction data leaves out: the ICC, Exif and XMP bytes are
// not stored twice.
TEST(JpegRoundTripTest, RebuiltSegmentsAreNotStored) {
  const std::vector<uint8_t> plain = BaseJpeg("");
  const std::vector<uint8_t> with_metadata = testing::InsertAfterSoi(
      plain, Concat({testing::IccSegments(Bytes(20000, 11), 4000), testing::ExifSegment(Bytes(5000, 12)),
                     testing::XmpSegment(Bytes(5000, 13))}),
      true);
  size_t sizes[2];
  const std::vector<uint8_t>* files[2] = {&plain, &with_metadata};
  for (int i = 0; i < 2; ++i) {
    JpegData jpeg(Heap());
    ASSERT_TRUE(testing::ReadJpegBytes(*files[i], &jpeg).ok());
    PaddedBytes jbrd(Heap());
    ASSERT_TRUE(testing::WriteReconstructionData(&jpeg, &jbrd).ok());
    sizes[i] = jbrd.size();
  }
  // Seven more markers with their types and lengths: a few dozen bits.
  EXPECT_LT(sizes[1], sizes[0] + 40);
}

// The reconstruction data fed to the decoder's collector in pieces, as a box
// that runs to the end of the file and as a bounded box.
TEST(JpegRoundTripTest, ReconstructionDataArrivesInPieces) {
  const std::vector<uint8_t> file =
      testing::InsertAfterSoi(BaseJpeg("-progressive"),
                              Concat({testing::JpegSegment(0xFE, Bytes(3000, 14)),
                                      testing::ExifSegment(Bytes(40, 15))}));
  JpegData original(Heap());
  ASSERT_TRUE(testing::ReadJpegBytes(file, &original).ok());
  PaddedBytes jbrd(Heap());
  ASSERT_TRUE(testing::WriteReconstructionData(&original, &jbrd).ok());
  for (bool runs_to_end : {true, false}) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{100}, jbrd.size()}) {
      SCOPED_TRACE(::testing::Message() << "runs to end " << runs_to_end << ", pieces of " << piece);
      JpegReconstructionState state(Heap());
      state.StartBox(runs_to_end, jbrd.size());
      VogDecoderStatus result = VOG_DECODER_WANTS_INPUT;
      size_t given = 0;
      while (result == VOG_DECODER_WANTS_INPUT && given < jbrd.size()) {
        const size_t n = std::min(piece, jbrd.size() - given);
        const uint8_t* input = jbrd.data() + given;
        size_t size = n;
        result = state.Consume(&input, &size);
        EXPECT_EQ(size, 0u);
        given += n;
      }
      ASSERT_EQ(result, VOG_EVENT_JPEG_READY);
      ASSERT_NE(state.jpeg_data, nullptr);
      uint64_t exif_size = 0, xmp_size = 0;
      ASSERT_TRUE(ExpectedMetadataSizes(*state.jpeg_data, &exif_size, &xmp_size).ok());
      EXPECT_EQ(exif_size, 4u + 40u);
      EXPECT_EQ(xmp_size, 0u);
    }
  }
}

// The JPEG output path: a span too small, then one large enough.
TEST(JpegRoundTripTest, WriteReconstructedJpegIntoSpans) {
  const std::vector<uint8_t> file = BaseJpeg("-quality 50");
  JpegData jpeg(Heap());
  ASSERT_TRUE(testing::ReadJpegBytes(file, &jpeg).ok());
  JpegReconstructionState state(Heap());
  std::vector<uint8_t> small(10, 0x88);
  state.jpeg_span = small.data();
  state.jpeg_span_size = small.size();
  EXPECT_EQ(WriteReconstructedJpeg(&state, jpeg), VOG_DECODER_JPEG_BUFFER_FULL);
  // Nothing of the span is taken.
  EXPECT_EQ(state.jpeg_span, small.data());
  EXPECT_EQ(state.jpeg_span_size, 10u);

  std::vector<uint8_t> large(file.size() + 5, 0x88);
  state.jpeg_span = large.data();
  state.jpeg_span_size = large.size();
  ASSERT_EQ(WriteReconstructedJpeg(&state, jpeg), VOG_DECODER_OK);
  EXPECT_EQ(state.jpeg_span_size, 5u);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), large.begin()));
  EXPECT_EQ(large[file.size()], 0x88);

  // A model error is a failure even when it leaves the span exactly full:
  // the file is cut after its last scan (EOI's marker has no handler here).
  jpeg.marker_order.back() = 0xC3;
  std::vector<uint8_t> exact(file.size() - 2, 0x88);
  state.jpeg_span = exact.data();
  state.jpeg_span_size = exact.size();
  EXPECT_EQ(WriteReconstructedJpeg(&state, jpeg), VOG_DECODER_FAILED);
}

}  // namespace
}  // namespace vog

namespace vog {
namespace {

// Files our own writer made from models with pseudo-random coefficients,
// progressive ones with successive approximation among them.
TEST(JpegRoundTripTest, SeedFilesComeBack) {
  const std::vector<std::vector<uint8_t>> files = testing::MakeJpegSeedFiles();
  ASSERT_EQ(files.size(), 3u);
  for (const std::vector<uint8_t>& file : files) {
    ASSERT_FALSE(file.empty());
    JpegData jpeg(Heap());
    ASSERT_TRUE(testing::ReadJpegBytes(file, &jpeg).ok());
    Status status = STATUS_ERROR;
    EXPECT_TRUE(WriteToVector(jpeg, &status) == file);
    EXPECT_TRUE(status.ok());
    EXPECT_TRUE(ThroughReconstructionData(file, &status) == file);
    EXPECT_TRUE(status.ok());
  }
}

}  // namespace
}  // namespace vog

namespace vog {
namespace {

// libjpeg as the judge of our writer: jpegtran decodes the entropy-coded
// data of files our writer made (progressive refinement among them, and four
// components) and codes the coefficients again its own way; reading its file
// gives the coefficients we wrote.
TEST(JpegRoundTripTest, JpegtranSeesTheCoefficientsWeWrote) {
  std::vector<std::vector<uint8_t>> files = testing::MakeJpegSeedFiles();
  // A four-component file: the 4:4:4 progressive seed with a fourth
  // component in its first scan.
  {
    JpegData four(Heap());
    ASSERT_TRUE(testing::ReadJpegBytes(files[2], &four).ok());
    JpegData sequential(Heap());
    ASSERT_TRUE(testing::ReadJpegBytes(files[1], &sequential).ok());
    // Sequential 4:2:0 colour plus a full-resolution fourth component.
    sequential.components.emplace_back();
    JpegComponent& k = sequential.components.back();
    k.id = 4;
    k.h_samp_factor = 2;
    k.v_samp_factor = 2;
    k.quant_idx = 1;
    k.width_in_blocks = sequential.components[0].width_in_blocks;
    k.height_in_blocks = sequential.components[0].height_in_blocks;
    ASSERT_TRUE(k.AllocateCoefficients(Heap()).ok());
    memcpy(k.coefficients(), sequential.components[0].coefficients(), k.num_blocks() * 128);
    sequential.scan_info[0].num_components = 4;
    sequential.scan_info[0].components[3] = {3, 0, 0};
    Status status = STATUS_ERROR;
    files.push_back(WriteToVector(sequential, &status));
    ASSERT_TRUE(status.ok());
  }
  for (size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE(f);
    JpegData ours(Heap());
    ASSERT_TRUE(testing::ReadJpegBytes(files[f], &ours).ok());
    for (const char* args : {"-copy none", "-copy none -progressive", "-copy none -optimize -restart 1B"}) {
      SCOPED_TRACE(args);
      const std::vector<uint8_t> theirs_file = testing::RunJpegtran(args, files[f]);
      ASSERT_FALSE(theirs_file.empty());
      JpegData theirs(Heap());
      ASSERT_TRUE(testing::ReadJpegBytes(theirs_file, &theirs).ok());
      ASSERT_EQ(theirs.components.size(), ours.components.size());
      // libjpeg keeps the blocks that cover the image; the rest of the
      // MCUs at the right and bottom edges it codes as dummies of its own.
      uint32_t max_h = 1, max_v = 1;
      for (const JpegComponent& c : ours.components) {
        max_h = std::max(max_h, c.h_samp_factor);
        max_v = std::max(max_v, c.v_samp_factor);
      }
      ASSERT_EQ(theirs.components.size(), ours.components.size());
      for (size_t c = 0; c < ours.components.size(); ++c) {
        const JpegComponent& a = ours.components[c];
        const JpegComponent& b = theirs.components[c];
        ASSERT_EQ(a.num_blocks(), b.num_blocks());
        const uint32_t columns = (ours.width * a.h_samp_factor + 8 * max_h - 1) / (8 * max_h);
        const uint32_t rows = (ours.height * a.v_samp_factor + 8 * max_v - 1) / (8 * max_v);
        for (uint32_t y = 0; y < rows; ++y) {
          for (uint32_t x = 0; x < columns; ++x) {
            const size_t block = (static_cast<size_t>(y) * a.width_in_blocks + x) * 64;
            EXPECT_EQ(memcmp(a.coefficients() + block, b.coefficients() + block, 128), 0)
                << "component " << c << " block " << x << ", " << y;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vog
