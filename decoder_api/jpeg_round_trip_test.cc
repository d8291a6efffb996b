// Real JPEG files made by cjpeg and jpegtran in every mode they offer come
// back byte for byte: read into a JpegData, written again.
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/jpeg_data.h"
#include "decoder_api/jpeg_writer.h"
#include "encoder_api/jpeg_reader.h"
#include "testing/bundle_bits.h"
#include "testing/jpeg_tools.h"

namespace vog {
namespace {

using testing::Heap;

std::vector<uint8_t> WriteToVector(const JpegData& jpeg, Status* status) {
  std::vector<uint8_t> out;
  *status = WriteJpeg(jpeg, [&](const uint8_t* data, uint64_t count) {
    out.insert(out.end(), data, data + count);
    return count;
  });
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
  ASSERT_TRUE(ReadJpeg(file.data(), file.size(), JpegReadMode::kAll, &jpeg).ok());
  EXPECT_EQ(jpeg.width, c.width);
  EXPECT_EQ(jpeg.height, c.height);
  Status status = STATUS_ERROR;
  const std::vector<uint8_t> written = WriteToVector(jpeg, &status);
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(written.size(), file.size());
  EXPECT_TRUE(written == file);
}

INSTANTIATE_TEST_SUITE_P(Tools, JpegRoundTripTest, ::testing::ValuesIn(kToolCases),
                         [](const ::testing::TestParamInfo<ToolCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vog
