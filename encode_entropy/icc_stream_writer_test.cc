// SPDX-License-Identifier: BSD-3-Clause
// Compressed ICC streams: the written stream read back whole and cut at
// every byte, synthesised profiles, and the limits of the writer.
#include "encode_entropy/icc_stream_writer.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/bit_writer.h"
#include "core/icc_predict.h"
#include "core/padded_bytes.h"
#include "testing/counting_memory_manager.h"
#include "testing/icc_test_profiles.h"
#include "testing/icc_test_stream.h"
#include "testing/read_file.h"

namespace vog {
namespace {

// Profiles of the icc-profiles-free package, when installed.
std::vector<std::pair<std::string, std::vector<uint8_t>>> SystemProfiles() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> profiles;
  const char* dir = testing::kSystemIccProfileDir;
  DIR* d = opendir(dir);
  if (d == nullptr) return profiles;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < 4 || name.substr(name.size() - 4) != ".icc") continue;
    profiles.push_back({name, testing::ReadFileBytes(std::string(dir) + "/" + name)});
  }
  closedir(d);
  std::sort(profiles.begin(), profiles.end());
  return profiles;
}

std::vector<uint8_t> WriteStream(const std::vector<uint8_t>& icc) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  BitWriter writer(&mm);
  EXPECT_EQ(WriteIccStream(icc.data(), icc.size(), &writer, 0, nullptr), STATUS_OK);
  EXPECT_TRUE(writer.ZeroPadToByte(0, nullptr).ok());
  return std::vector<uint8_t>(writer.data(), writer.data() + writer.WrittenBytes());
}

std::vector<uint8_t> DecodeInPieces(const std::vector<uint8_t>& stream, size_t step) {
  vog::testing::CountingMemoryManager counting;
  return testing::DecodeIccStreamInPieces(counting.manager(), stream, step);
}

TEST(IccStreamTest, ProfilesRoundTripWholeAndCutAtEveryByte) {
  auto profiles = SystemProfiles();
  profiles.push_back({"display", testing::MakeDisplayProfile()});
  std::vector<uint8_t> hundred(100, 0x5A);
  profiles.push_back({"hundred", hundred});
  std::vector<uint8_t> one(1, 7);
  profiles.push_back({"one byte", one});
  for (const auto& [name, icc] : profiles) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(icc.empty());
    const std::vector<uint8_t> stream = WriteStream(icc);
    EXPECT_EQ(DecodeInPieces(stream, stream.size()), icc);
    // Every byte for the small ones; large ones in steps that still cut
    // between every pair of checkpoints.
    const size_t step = stream.size() < 8000 ? 1 : 97;
    EXPECT_EQ(DecodeInPieces(stream, step), icc);
  }
}

// Tag codes of the tag-list commands of an encoded profile.
std::vector<uint8_t> TagCodes(const std::vector<uint8_t>& enc) {
  if (enc.empty()) return {};
  size_t pos = 0;
  ReadIccVarint(enc.data(), enc.size(), &pos);
  const size_t csize = static_cast<size_t>(ReadIccVarint(enc.data(), enc.size(), &pos));
  const size_t end = pos + csize;
  std::vector<uint8_t> codes;
  if (ReadIccVarint(enc.data(), end, &pos) == 0) return codes;
  while (pos < end) {
    const uint8_t command = enc[pos++];
    if ((command & 63) == 0) break;
    codes.push_back(command & 63);
    if (command & 64) ReadIccVarint(enc.data(), end, &pos);
    if (command & 128) ReadIccVarint(enc.data(), end, &pos);
  }
  return codes;
}

TEST(IccStreamTest, SynthesisedProfilesRoundTrip) {
  struct Case {
    const char* name;
    VogColorSpace space;
    VogPrimaries primaries;
    VogTransferFunction transfer;
    bool grouped;  // RGB profiles collapse their XYZ and TRC tags
  };
  const Case cases[] = {
      {"sRGB", VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_SRGB, true},
      {"linear P3", VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_P3, VOG_TRANSFER_FUNCTION_LINEAR, true},
      {"PQ 2100", VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_PQ, false},
      {"HLG 2100", VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_HLG, false},
      {"grey sRGB", VOG_COLOR_SPACE_GRAY, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_SRGB, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> icc = testing::SynthesisedIccProfile(
        testing::EnumeratedColourEncoding(c.space, VOG_WHITE_POINT_D65, c.primaries, c.transfer,
                                          VOG_RENDERING_INTENT_PERCEPTUAL));
    ASSERT_FALSE(icc.empty());
    if (c.grouped) {
      const std::vector<uint8_t> codes = TagCodes(testing::PredictedIccProfile(icc));
      EXPECT_NE(std::find(codes.begin(), codes.end(), 3), codes.end());  // rXYZ, gXYZ, bXYZ
      EXPECT_NE(std::find(codes.begin(), codes.end(), 2), codes.end());  // shared TRC
    }
    const std::vector<uint8_t> stream = WriteStream(icc);
    EXPECT_EQ(DecodeInPieces(stream, stream.size()), icc);
    EXPECT_EQ(DecodeInPieces(stream, 1), icc);
  }
}

TEST(IccStreamTest, WriterRefusesWhatTheReaderRefuses) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  BitWriter writer(&mm);
  uint8_t byte = 0;
  EXPECT_FALSE(WriteIccStream(&byte, 0, &writer, 0, nullptr).ok());
  PaddedBytes enc(&mm);
  // Sizes are refused before any byte is read, so one byte of storage does.
  EXPECT_FALSE(PredictIccProfile(&byte, (size_t{1} << 28) + 1, &enc).ok());
  EXPECT_FALSE(PredictIccProfile(&byte, size_t{1} << 30, &enc).ok());
  EXPECT_FALSE(WriteIccStream(&byte, (size_t{1} << 28) + 1, &writer, 0, nullptr).ok());
}

TEST(IccStreamTest, WriterPicksTheLz77MethodBySize) {
  EXPECT_EQ(IccLz77Method(1), 3);
  EXPECT_EQ(IccLz77Method(4095), 3);
  EXPECT_EQ(IccLz77Method(4096), 2);
}

TEST(IccPredictTest, TruncatedCurveTagIsCodedAsPlainBytes) {
  // A curve tag whose declared size runs 4 bytes past the end of the
  // profile: it must be coded as inserted bytes, not make the writer fail.
  std::vector<uint8_t> icc = testing::MakeDisplayProfile();
  const size_t size_at = 128 + 4 + 12 * 5 + 8;  // rTRC's size field
  const uint32_t old_size = (uint32_t{icc[size_at]} << 24) | (icc[size_at + 1] << 16) |
                            (icc[size_at + 2] << 8) | icc[size_at + 3];
  for (size_t entry = 5; entry < 8; ++entry) {
    const size_t at = 128 + 4 + 12 * entry + 8;
    for (int i = 0; i < 4; ++i) icc[at + i] = static_cast<uint8_t>((old_size + 4) >> (24 - 8 * i));
  }
  const std::vector<uint8_t> stream = WriteStream(icc);
  EXPECT_EQ(DecodeInPieces(stream, stream.size()), icc);
}

}  // namespace
}  // namespace vog
