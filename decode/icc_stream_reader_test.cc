// SPDX-License-Identifier: BSD-3-Clause
// Compressed ICC stream reading: a stream written field by field, whole and
// cut at every byte, and the refusal of oversized streams.
#include "decode/icc_stream_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/bit_writer.h"
#include "core/fields.h"
#include "core/icc_predict.h"
#include "testing/counting_memory_manager.h"
#include "testing/icc_test_profiles.h"
#include "testing/icc_test_stream.h"

namespace vog {
namespace {

// Streams written field by field with the independent test writer, so that
// the reader is checked against the stream layout and not only against our
// encoder: profiles of 1 byte (no preamble), 100 bytes and the display profile.
TEST(IccStreamReaderTest, HandWrittenStreamsReadWholeAndCutAtEveryByte) {
  std::vector<uint8_t> ramp(100);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i * 7);
  const std::vector<std::vector<uint8_t>> profiles = {
      {7}, ramp, testing::MakeDisplayProfile()};
  for (const std::vector<uint8_t>& icc : profiles) {
    SCOPED_TRACE(icc.size());
    const std::vector<uint8_t> encoded = testing::PredictedIccProfile(icc);
    ASSERT_FALSE(encoded.empty());
    const std::vector<uint8_t> stream = testing::WriteTestIccStream(encoded);
    ASSERT_FALSE(stream.empty());
    testing::CountingMemoryManager counting;
    EXPECT_EQ(testing::DecodeIccStreamInPieces(counting.manager(), stream, stream.size()), icc);
    EXPECT_EQ(testing::DecodeIccStreamInPieces(counting.manager(), stream, 1), icc);
    EXPECT_EQ(counting.num_live(), 0u);
  }
}

TEST(IccStreamReaderTest, ReaderRefusesOversizedStreams) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  BitWriter writer(&mm);
  ASSERT_TRUE(writer.WriteBounded(128, 0, nullptr, [&]() {
    return WriteU64((uint64_t{1} << 28) + 1, &writer);
  }).ok());
  ASSERT_TRUE(writer.ZeroPadToByte(0, nullptr).ok());
  std::vector<uint8_t> bytes(writer.data(), writer.data() + writer.WrittenBytes());
  bytes.resize(bytes.size() + 64, 0);
  BitReader reader(bytes.data(), bytes.size());
  IccStreamReader icc_reader(&mm);
  EXPECT_EQ(icc_reader.Init(&reader), STATUS_ERROR);
  reader.Close().IgnoreError();
}

}  // namespace
}  // namespace vog
