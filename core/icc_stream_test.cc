// Compressed ICC streams: prediction round trips, the written stream read
// back whole and cut at every byte, and the limits of both directions.
#include "core/icc_stream.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "core/fields.h"
#include "core/icc_predict.h"
#include "core/colour_encoding.h"
#include "core/icc_profile.h"
#include "testing/counting_memory_manager.h"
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

void AppendBe32(std::vector<uint8_t>* v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v->push_back(static_cast<uint8_t>(x >> s));
}
void AppendText(std::vector<uint8_t>* v, const char* text) {
  v->insert(v->end(), text, text + strlen(text));
}

// A display profile in the shape the synthesis code produces: header, a tag
// table whose rXYZ/gXYZ/bXYZ entries follow each other and whose three TRC
// entries share one curve, then typed tag contents.
std::vector<uint8_t> MakeDisplayProfile() {
  std::vector<uint8_t> p(128, 0);
  memcpy(&p[4], "vog ", 4);
  p[8] = 4;
  p[9] = 0x40;
  memcpy(&p[12], "mntr", 4);
  memcpy(&p[16], "RGB ", 4);
  memcpy(&p[20], "XYZ ", 4);
  memcpy(&p[36], "acsp", 4);
  memcpy(&p[40], "APPL", 4);
  const uint8_t d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
  memcpy(&p[68], d50, 12);
  const uint32_t tags = 8;
  AppendBe32(&p, tags);
  const uint32_t data = 128 + 4 + 12 * tags;
  const uint32_t curve_size = 12 + 2 * 64;
  struct Entry {
    const char* name;
    uint32_t offset, size;
  } entries[tags] = {{"desc", data, 40},           {"wtpt", data + 40, 20},
                     {"rXYZ", data + 60, 20},      {"gXYZ", data + 80, 20},
                     {"bXYZ", data + 100, 20},     {"rTRC", data + 120, curve_size},
                     {"gTRC", data + 120, curve_size}, {"bTRC", data + 120, curve_size}};
  for (const Entry& e : entries) {
    AppendText(&p, e.name);
    AppendBe32(&p, e.offset);
    AppendBe32(&p, e.size);
  }
  AppendText(&p, "mluc");
  AppendBe32(&p, 0);
  AppendBe32(&p, 1);
  AppendBe32(&p, 12);
  AppendText(&p, "enUS");
  AppendBe32(&p, 12);
  AppendBe32(&p, 28);
  for (char c : std::string("vog!!!")) {
    p.push_back(0);
    p.push_back(static_cast<uint8_t>(c));
  }
  for (int i = 0; i < 4; ++i) {
    AppendText(&p, "XYZ ");
    AppendBe32(&p, 0);
    for (int k = 0; k < 3; ++k) AppendBe32(&p, 0x10000u * (i + 1) / 3 + 77 * k);
  }
  AppendText(&p, "curv");
  AppendBe32(&p, 0);
  AppendBe32(&p, 64);
  for (uint32_t i = 0; i < 64; ++i) {
    const uint32_t v = i * i * 16;
    p.push_back(static_cast<uint8_t>(v >> 8));
    p.push_back(static_cast<uint8_t>(v));
  }
  const uint32_t size = static_cast<uint32_t>(p.size());
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  return p;
}

std::vector<uint8_t> Predict(const std::vector<uint8_t>& icc) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  PaddedBytes enc(&mm);
  EXPECT_EQ(PredictIccProfile(icc.data(), icc.size(), &enc), STATUS_OK);
  return std::vector<uint8_t>(enc.begin(), enc.end());
}

std::vector<uint8_t> WriteStream(const std::vector<uint8_t>& icc) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  BitWriter writer(&mm);
  EXPECT_EQ(WriteIccStream(icc.data(), icc.size(), &writer, 0, nullptr), STATUS_OK);
  EXPECT_TRUE(writer.ZeroPadToByte(0, nullptr).ok());
  return std::vector<uint8_t>(writer.data(), writer.data() + writer.WrittenBytes());
}

// Feeds the stream in prefixes growing by `step` bytes, restarting from a
// fresh reader each time, as the decoder does when input arrives.
std::vector<uint8_t> DecodeInPieces(const std::vector<uint8_t>& stream, size_t step) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  IccStreamReader icc_reader(&mm);
  PaddedBytes icc(&mm);
  for (size_t available = std::min(step, stream.size());; available = std::min(available + step, stream.size())) {
    std::vector<uint8_t> prefix(stream.begin(), stream.begin() + available);
    BitReader reader(prefix.data(), prefix.size());
    Status status = icc_reader.Init(&reader);
    if (status.ok()) status = icc_reader.Process(&reader, &icc);
    reader.Close().IgnoreError();
    if (status.ok()) return std::vector<uint8_t>(icc.begin(), icc.end());
    if (!status.IsInputExhausted() || available == stream.size()) {
      ADD_FAILURE() << "status " << status.code() << " at " << available;
      return {};
    }
  }
}

TEST(IccPredictTest, ShortProfileIsSizeNoCommandsAndHeaderDifferences) {
  std::vector<uint8_t> icc(100);
  for (size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<uint8_t>(i * 7);
  icc[0] = icc[1] = icc[2] = 0;
  icc[3] = 100;
  const std::vector<uint8_t> enc = Predict(icc);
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
  const std::vector<uint8_t> icc = MakeDisplayProfile();
  const std::vector<uint8_t> enc = Predict(icc);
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

TEST(IccStreamTest, ProfilesRoundTripWholeAndCutAtEveryByte) {
  auto profiles = SystemProfiles();
  profiles.push_back({"display", MakeDisplayProfile()});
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
    VogColorEncoding encoding = {};
    encoding.color_space = c.space;
    encoding.white_point = VOG_WHITE_POINT_D65;
    encoding.primaries = c.primaries;
    encoding.transfer_function = c.transfer;
    encoding.rendering_intent = VOG_RENDERING_INTENT_PERCEPTUAL;
    ColourEncoding colour;
    ASSERT_EQ(ColourEncodingFromPublic(&colour, encoding), STATUS_OK);
    ASSERT_EQ(CreateIccProfile(&colour), STATUS_OK);
    const std::vector<uint8_t> icc = colour.icc;
    if (c.grouped) {
      const std::vector<uint8_t> codes = TagCodes(Predict(icc));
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

TEST(IccStreamTest, ReaderRefusesOversizedStreams) {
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

TEST(IccPredictTest, DecoderRefusesMalformedEncodings) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  // osize 20, commands: tag count 0, predict with flags 3 (width 4) and
  // stride 5; the 20 header bytes are data.
  std::vector<uint8_t> stride_too_far = {20, 5, 0, 4, 3 | 16, 5, 0};
  stride_too_far.resize(stride_too_far.size() + 20, 0);
  // A 100-byte profile with one data byte too many.
  std::vector<uint8_t> surplus = Predict(std::vector<uint8_t>(100, 3));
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

TEST(IccPredictTest, TruncatedCurveTagIsCodedAsPlainBytes) {
  // A curve tag whose declared size runs 4 bytes past the end of the
  // profile: it must be coded as inserted bytes, not make the writer fail.
  std::vector<uint8_t> icc = MakeDisplayProfile();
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
