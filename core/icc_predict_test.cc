// SPDX-License-Identifier: BSD-3-Clause
// The prediction layer of compressed ICC profiles: hand-derived encodings of
// short and display profiles, and the refusals of malformed encodings.
#include "core/icc_predict.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/padded_bytes.h"
#include "testing/counting_memory_manager.h"
#include "testing/icc_test_profiles.h"

namespace vog {
namespace {

TEST(IccPredictTest, ShortProfileIsSizeNoCommandsAndHeaderDifferences) {
  std::vector<uint8_t> icc(100);
  for (size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<uint8_t>(i * 7);
  icc[0] = icc[1] = icc[2] = 0;
  icc[3] = 100;
  const std::vector<uint8_t> enc = testing::PredictedIccProfile(icc);
  ASSERT_EQ(enc.size(), 2 + icc.size());
  EXPECT_EQ(enc[0], 100);  // varint(size)
  EXPECT_EQ(enc[1], 0);    // no commands
  uint8_t header[128];
  IccHeaderTemplate(100, header);
  for (size_t k = 0; k < icc.size(); ++k) {
    PredictIccHeaderByte(icc.data(), k, k, header);
    EXPECT_EQ(enc[2 + k], static_cast<uint8_t>(icc[k] - header[k]));
  }
  // Bytes 0..3 hold the size big-endian, so they predict to zero.
  EXPECT_EQ(enc[2] | enc[3] | enc[4] | enc[5], 0);
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  PaddedBytes back(&mm);
  ASSERT_EQ(UnpredictIccProfile(enc.data(), enc.size(), &back), STATUS_OK);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), icc);
}

TEST(IccPredictTest, DisplayProfileGroupsItsTags) {
  const std::vector<uint8_t> icc = testing::MakeDisplayProfile();
  const std::vector<uint8_t> enc = testing::PredictedIccProfile(icc);
  ASSERT_FALSE(enc.empty());
  size_t pos = 0;
  ASSERT_EQ(ReadIccVarint(enc.data(), enc.size(), &pos), icc.size());
  const uint64_t csize = ReadIccVarint(enc.data(), enc.size(), &pos);
  const std::vector<uint8_t> commands(enc.begin() + pos, enc.begin() + pos + csize);
  // Tag list: count + 1; desc (code 16) with offset 228 and size 40, both
  // unpredicted (the tag count's 4 bytes are not in the offset guess);
  // wtpt (code 5) fully predicted; the XYZ group (code 3); the TRC group
  // (code 2), whose offset 348 and size 140 differ from the guess taken
  // from rXYZ alone; end of list. Contents: mluc type + 32 bytes
  // interleaved by 2, four XYZ tags, curv type + a 132-byte run predicted
  // with width 2, order 1.
  const std::vector<uint8_t> expected = {9,  208, 228, 1,  40, 5,  3,  194, 220,
                                         2,  140, 1,   0,  19, 2,  32, 10,  10,
                                         10, 10,  21,  4,  5,  132, 1};
  EXPECT_EQ(commands, expected);
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  PaddedBytes back(&mm);
  ASSERT_EQ(UnpredictIccProfile(enc.data(), enc.size(), &back), STATUS_OK);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), icc);
}

TEST(IccPredictTest, DecoderRefusesMalformedEncodings) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  // osize 20, commands: tag count 0, predict with flags 3 (width 4) and
  // stride 5; the 20 header bytes are data.
  std::vector<uint8_t> stride_too_far = {20, 5, 0, 4, 3 | 16, 5, 0};
  stride_too_far.resize(stride_too_far.size() + 20, 0);
  // A 100-byte profile with one data byte too many.
  std::vector<uint8_t> surplus = testing::PredictedIccProfile(std::vector<uint8_t>(100, 3));
  surplus.push_back(0);
  // An osize above 2^28 (varint 0x80 0x80 0x80 0x80 0x02 = 2^29).
  std::vector<uint8_t> too_big = {0x80, 0x80, 0x80, 0x80, 0x02, 0};
  // osize + 65536 below the encoded size.
  std::vector<uint8_t> tiny(70000, 0);
  tiny[0] = 1;
  const std::vector<std::vector<uint8_t>*> cases = {&stride_too_far, &surplus, &too_big, &tiny};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    PaddedBytes icc(&mm);
    EXPECT_EQ(UnpredictIccProfile(cases[i]->data(), cases[i]->size(), &icc), STATUS_ERROR);
  }
}

}  // namespace
}  // namespace vog
